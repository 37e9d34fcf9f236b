/*
 * Turns path text into commands and moves their coordinates so that the drawn shape fills a given
 * element. Parsing is all or nothing: the first thing it can't read discards the whole path.
 * Fitting measures the box of the drawn curves first, then applies one scale and one offset to
 * every point, which keeps the proportions.
 */
#include "ui/path_fit.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kiv::desktop::ui {

namespace {

bool separator(char c) {
  return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r';
}

// A cursor over the text, which it views without copying, so the text must outlive it. Each read
// skips separators first. A failed point may already have consumed its x, so a caller has to give
// up rather than try another read.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void skip() {
    while (pos_ < text_.size() && separator(text_[pos_])) ++pos_;
  }
  bool done() {
    skip();
    return pos_ == text_.size();
  }
  std::optional<char> letter() {
    skip();
    if (pos_ == text_.size()) return std::nullopt;
    char c = text_[pos_];
    if (c != 'M' && c != 'L' && c != 'Q' && c != 'Z') return std::nullopt;
    ++pos_;
    return c;
  }
  std::optional<double> number() {
    skip();
    double value = 0;
    // Reading stops at the first character that can't belong to the number, so "10-5" yields 10
    // and then -5. A leading plus sign is refused. The finite check is needed because from_chars
    // also accepts "inf" and "nan".
    auto [end, ec] = std::from_chars(text_.data() + pos_, text_.data() + text_.size(), value);
    if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    pos_ = static_cast<std::size_t>(end - text_.data());
    return value;
  }
  std::optional<PathPoint> point() {
    auto x = number();
    if (!x) return std::nullopt;
    auto y = number();
    if (!y) return std::nullopt;
    return PathPoint{*x, *y};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The value of one coordinate of a quadratic curve where its derivative is zero, if that lies
// strictly inside the curve.
std::optional<double> quad_extreme(double from, double control, double to) {
  double denominator = from - 2 * control + to;
  // With a zero denominator the coordinate changes at a constant rate and has no turning point.
  if (denominator == 0) return std::nullopt;
  // From 0 with control 10 back to 0, the denominator is -20 and t is 0.5, so the curve turns at
  // 5, half way to its control point.
  double t = (from - control) / denominator;
  if (!(t > 0 && t < 1)) return std::nullopt;
  double u = 1 - t;
  return u * u * from + 2 * u * t * control + t * t * to;
}

}  // namespace

std::optional<std::vector<PathCommand>> parse_path(std::string_view text) {
  Reader in(text);
  std::vector<PathCommand> out;
  // Empty or blank text gives an empty path, not a failure.
  while (!in.done()) {
    // Every command needs its own letter: "M 0 0 10 10" fails at the second pair, since no line is
    // implied.
    auto letter = in.letter();
    if (!letter) return std::nullopt;
    PathCommand c;
    switch (*letter) {
      case 'M':
      case 'L': {
        auto to = in.point();
        if (!to) return std::nullopt;
        c.kind = *letter == 'M' ? PathCommand::Kind::move : PathCommand::Kind::line;
        c.to = *to;
        break;
      }
      case 'Q': {
        auto control = in.point();
        if (!control) return std::nullopt;
        auto to = in.point();
        if (!to) return std::nullopt;
        c.kind = PathCommand::Kind::quad;
        c.control = *control;
        c.to = *to;
        break;
      }
      default:
        c.kind = PathCommand::Kind::close;
        break;
    }
    // Every drawing command continues from a point.
    if (out.empty() && c.kind != PathCommand::Kind::move) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

PathBox tight_box(const std::vector<PathCommand>& path) {
  std::optional<PathBox> box;
  auto add = [&](double x, double y) {
    // The first point seeds the box; starting from zeros would stretch it to the origin.
    if (!box) box = PathBox{x, y, x, y};
    box->left = std::min(box->left, x);
    box->right = std::max(box->right, x);
    box->top = std::min(box->top, y);
    box->bottom = std::max(box->bottom, y);
  };
  PathPoint current;
  for (const auto& c : path) {
    switch (c.kind) {
      case PathCommand::Kind::move:
      case PathCommand::Kind::line:
        add(c.to.x, c.to.y);
        current = c.to;
        break;
      case PathCommand::Kind::quad: {
        add(c.to.x, c.to.y);
        if (auto x = quad_extreme(current.x, c.control.x, c.to.x)) {
          // The curve's point at that parameter has its own y; both coordinates are inside the box
          // of the end points and the two extremes, so each axis may be widened on its own.
          add(*x, current.y);
        }
        if (auto y = quad_extreme(current.y, c.control.y, c.to.y)) add(current.x, *y);
        current = c.to;
        break;
      }
      case PathCommand::Kind::close:
        break;
    }
  }
  return box.value_or(PathBox{});
}

std::vector<PathCommand> fit_path(const std::vector<PathCommand>& path, double width, double height,
                                  double stroke_width) {
  PathBox box = tight_box(path);
  // A box without extent on one axis sets no limit there, so a horizontal line is scaled by width
  // alone.
  double sx = box.width() > 0 ? (width - stroke_width) / box.width() : HUGE_VAL;
  double sy = box.height() > 0 ? (height - stroke_width) / box.height() : HUGE_VAL;
  // A 10 by 5 box in a 100 by 100 element with a stroke of 2 allows 9.8 across and 19.6 down; 9.8
  // wins, so the shape stays inside on both axes.
  double scale = std::min(sx, sy);
  if (scale == HUGE_VAL) scale = 1;  // a single point
  // Half the leftover space, less the scaled position of the box's own edge. In that example, with
  // the box at the origin, the offsets are 1 and 25.5.
  double dx = (width - box.width() * scale) / 2 - box.left * scale;
  double dy = (height - box.height() * scale) / 2 - box.top * scale;
  auto map = [&](PathPoint p) { return PathPoint{p.x * scale + dx, p.y * scale + dy}; };
  std::vector<PathCommand> out = path;
  for (auto& c : out) {
    c.control = map(c.control);
    c.to = map(c.to);
  }
  return out;
}

}  // namespace kiv::desktop::ui

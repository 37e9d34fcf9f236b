#pragma once
// Paths of the window set no view box: each is drawn fitted into its element. The tight box of the
// drawn path (end points and the extremes of its curves, not the control points) is scaled
// uniformly by the smaller of (width - stroke) / box width and (height - stroke) / box height and
// centred. The fitting moves the path's coordinates, not the element, since scaling the element
// would scale the stroke too.

#include <optional>
#include <string_view>
#include <vector>

namespace kiv::desktop::ui {

struct PathPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const PathPoint&, const PathPoint&) = default;
};

struct PathCommand {
  enum class Kind { move, line, quad, close };
  Kind kind = Kind::move;
  PathPoint control;  // quad only
  PathPoint to;       // every kind but close
  friend bool operator==(const PathCommand&, const PathCommand&) = default;
};

struct PathBox {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
};

// The absolute commands M, L, Q and Z of SVG path syntax, numbers separated by blanks or commas;
// none for anything else.
std::optional<std::vector<PathCommand>> parse_path(std::string_view text);
// The tight box of the drawn path (of no size for a single point; all zero for no point).
PathBox tight_box(const std::vector<PathCommand>& path);
// The path fitted into an element of `width` by `height` drawn with a stroke of `stroke_width`.
std::vector<PathCommand> fit_path(const std::vector<PathCommand>& path, double width, double height,
                                  double stroke_width);

}  // namespace kiv::desktop::ui

#pragma once
// Splits a byte stream into lines: a line ends at a line feed, which (with a carriage return right
// before it) is not part of it; what follows the last line feed is a last line of its own. Lines are
// read as UTF-8 with each bad sequence replaced by U+FFFD, and are cut at kMaxLineBytes: the rest up
// to the line feed is dropped.

#include <cstddef>
#include <string>
#include <string_view>

#include "kiv-core/text.hpp"

namespace kiv::agents {

inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;

class LineFramer {
 public:
  explicit LineFramer(std::size_t max_line = kMaxLineBytes) : max_line_(max_line) {}

  // Hands each line completed by `bytes` to on_line(std::string).
  template <class OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    while (!bytes.empty()) {
      auto lf = bytes.find('\n');
      take(bytes.substr(0, lf));
      if (lf == std::string_view::npos) return;
      bytes.remove_prefix(lf + 1);
      if (!cut_ && !pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      emit(on_line);
    }
  }

  // At the end of the stream: the bytes after the last line feed, if any, as the last line (a
  // carriage return at its end stays).
  template <class OnLine>
  void finish(OnLine&& on_line) {
    if (!pending_.empty() || cut_) emit(on_line);
  }

  // Inside on_line: whether the line handed over was cut.
  bool cut() const { return cut_; }

 private:
  void take(std::string_view part) {
    if (cut_) return;
    if (pending_.size() + part.size() > max_line_) {
      pending_.append(part.substr(0, max_line_ - pending_.size()));
      cut_ = true;
      return;
    }
    pending_.append(part);
  }

  template <class OnLine>
  void emit(OnLine& on_line) {
    on_line(core::utf8_lossy(pending_));
    pending_.clear();
    cut_ = false;
  }

  std::size_t max_line_;
  std::string pending_;
  bool cut_ = false;
};

}  // namespace kiv::agents

/*
 * Joins the segments from outermost to innermost, so key events, index 3 and key op give
 * events[3].op.
 */
#include "json/path.hpp"

namespace kiv::json {

std::string Path::to_string() const {
  std::string out;
  bool first = true;
  for (const auto& s : segments_) {
    if (s.is_index) {
      out += '[';
      out += std::to_string(s.index);
      out += ']';
    } else {
      if (!first) out += '.';
      out += s.owned.empty() ? s.key : std::string_view(s.owned);
    }
    first = false;
  }
  return out;
}

}  // namespace kiv::json

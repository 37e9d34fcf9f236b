#pragma once
// Splits a body that arrives piece by piece (an event stream) into lines at the byte LF. A piece may
// end anywhere, inside a character or a line; a line is handed out only once its LF has arrived, so
// the lines are the same however the pieces fall. Only the unfinished last line is kept.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::http {

class LineReader {
 public:
  // Appends a piece of the body.
  void feed(std::string_view piece);

  // The next complete line, without its LF and every CR right before it; none until another LF has
  // arrived. The view stays valid until the next call of feed().
  std::optional<std::string_view> next_line();

  // Bytes received and not yet handed out as lines.
  std::size_t pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;  // where the first line not yet handed out begins
  std::size_t scan_ = 0;   // bytes from start_ already known to hold no LF
};

}  // namespace kiv::http

#include "http/line_reader.hpp"

namespace kiv::http {

void LineReader::feed(std::string_view piece) {
  // What was handed out goes before the buffer grows, so it holds at most one line and a piece.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(piece);
}

std::optional<std::string_view> LineReader::next_line() {
  const auto lf = buffer_.find('\n', start_ + scan_);
  if (lf == std::string::npos) {
    scan_ = buffer_.size() - start_;
    return std::nullopt;
  }
  std::string_view line(buffer_.data() + start_, lf - start_);
  while (line.ends_with('\r')) line.remove_suffix(1);
  start_ = lf + 1;
  scan_ = 0;
  return line;
}

}  // namespace kiv::http

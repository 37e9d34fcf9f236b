#include "cli/held_lines.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace kiv::cli {

void HeldLines::fail(std::string_view why) {
  // Reads errno, so it must run straight after the failing call, before a cleanup step can
  // overwrite it.
  if (!failure_) failure_ = core::Error(fmt::format("{}: {}", why, std::strerror(errno)));
}

void HeldLines::add(std::string_view line) {
  if (failure_) {
    ++lost_;
    return;
  }
  // The extra 1 is the line feed. Once the file exists, even a short line goes there, or it would
  // overtake earlier ones.
  if (!file_ && memory_.size() + line.size() + 1 <= memory_bytes_) {
    memory_ += line;
    memory_ += '\n';
    return;
  }
  if (!file_) {
    file_.reset(std::tmpfile());
    if (!file_) {
      fail("could not open a temporary file for the event lines");
      ++lost_;
      return;
    }
  }
  if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size() ||
      std::fputc('\n', file_.get()) == EOF) {
    // What the file holds is not shown either: the lines in memory, then the count of the rest.
    fail("could not write the event lines to a temporary file");
    // With 3 lines already in the file and the fourth failing, 4 are lost.
    lost_ += in_file_ + 1;
    file_.reset();
    return;
  }
  ++in_file_;
}

core::Status HeldLines::write_to(const std::function<void(std::string_view)>& out) {
  out(memory_);
  memory_.clear();
  if (file_) {
    if (std::fflush(file_.get()) != 0 || std::fseek(file_.get(), 0, SEEK_SET) != 0) {
      fail("could not read the event lines back from their temporary file");
      lost_ += in_file_;
    } else {
      std::string piece(64 * 1024, '\0');
      while (true) {
        const std::size_t n = std::fread(piece.data(), 1, piece.size(), file_.get());
        if (n > 0) out(std::string_view(piece).substr(0, n));
        // A short read means end of file or an error; ferror below tells them apart.
        if (n < piece.size()) break;
      }
      if (std::ferror(file_.get())) fail("could not read the event lines back from their temporary file");
    }
  }
  file_.reset();
  if (!failure_) return {};
  if (lost_ > 0) failure_->context(fmt::format("{} event lines not shown", lost_));
  return core::fail(std::move(*failure_));
}

}  // namespace kiv::cli

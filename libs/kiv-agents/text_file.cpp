/*
 * Reads a file through POSIX descriptors in blocks of up to 8192 bytes, and hands the text back
 * only if the whole of it is valid UTF-8.
 */
#include "kiv-agents/text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "kiv-core/text.hpp"

namespace kiv::agents {

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  auto reason = [] { return std::error_code(errno, std::generic_category()).message(); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(reason());
  std::string out;
  char buf[8192];
  while (true) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The message is taken before close(), which may overwrite errno.
      auto why = reason();
      ::close(fd);
      return std::unexpected(why);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked on the joined text, since one character may straddle two reads.
  if (!core::is_utf8(out)) return std::unexpected("stream did not contain valid UTF-8");
  return out;
}

}  // namespace kiv::agents

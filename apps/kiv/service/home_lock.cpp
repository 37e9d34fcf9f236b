#include "service/home_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "kiv-core/text.hpp"
#include "kiv-home/home_dir.hpp"

namespace kiv::service {

namespace {

core::Error os_error(int err) {
  return core::Error(std::generic_category().message(err));
}

// The process id the holder wrote, if it reads as one.
std::string holder_of(int fd) {
  char buffer[32] = {};
  const auto n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return {};
  auto digits = std::string(core::trim_white_space(std::string_view(buffer, static_cast<std::size_t>(n))));
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return {};
  return digits;
}

}  // namespace

core::Result<HomeLock> HomeLock::take(const std::filesystem::path& home) {
  const auto file = home / kHomeLockFile;
  // Close-on-exec: no child (OpenCode, git, docker) may keep the lock past the service.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return core::fail(os_error(errno).context("could not lock " + home::display(file)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    const auto holder = err == EWOULDBLOCK ? holder_of(fd) : std::string();
    ::close(fd);
    if (err != EWOULDBLOCK) return core::fail(os_error(err).context("could not lock " + home::display(file)));
    if (holder.empty()) return core::fail("another kiv-service is running on {}", home::display(home));
    return core::fail("another kiv-service is running on {} (process {})", home::display(home), holder);
  }
  // For the message of the next one to try; the lock, not the text, is what counts.
  const auto pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  return HomeLock(fd);
}

HomeLock::HomeLock(HomeLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HomeLock::~HomeLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kiv::service

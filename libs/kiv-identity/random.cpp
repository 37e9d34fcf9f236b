/*
 * Fills buffers with secure random bytes from the kernel and starts libsodium. fill_random tries
 * the system call first and opens the device file only if that fails, so callers see an error only
 * when both sources do.
 */
#include "kiv-identity/random.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kiv::identity {

namespace {

// 0 on success, else the errno of the failing call.
int fill_from_getrandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  // getrandom may return fewer bytes than asked, so the loop goes on from `done`; an empty span
  // succeeds without a call.
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal cut the call short before any byte came, so it is simply tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int fill_from_urandom(std::span<std::uint8_t> out) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int status = 0;
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of file returns 0 and sets no errno, so EIO stands in; a status of 0 would report
      // success for a half-filled buffer.
      status = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return status;
}

}  // namespace

core::Status fill_random(std::span<std::uint8_t> out) {
  if (fill_from_getrandom(out) == 0) return {};
  // Starts again from the first byte, overwriting whatever the failed attempt left.
  const int status = fill_from_urandom(out);
  if (status == 0) return {};
  // Clears a partial fill, so nobody can take it for a complete random value.
  sodium_memzero(out.data(), out.size());
  return core::fail(core::ErrorKind::internal(
      fmt::format("csprng unavailable: os error {}: {}", status, std::strerror(status))));
}

void ensure_sodium() {
  // A local static is initialised once even when threads arrive together; later calls only pass
  // the guard.
  static const bool started = [] {
    // sodium_init gives 1 when the library is already running, so only a negative result is a
    // failure.
    if (sodium_init() < 0) {
      std::fputs("libsodium could not be initialised\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)started;
}

}  // namespace kiv::identity

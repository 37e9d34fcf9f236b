/*
 * Creates close-on-exec pipes and reads and writes them with optional time limits. A Pipe gives
 * its descriptor up by leaving -1 behind, so one object at a time closes it. Timed calls fix a
 * deadline once and work out the time left before each poll(), so an interrupted wait does not
 * lengthen them. Writing also holds SIGPIPE back, which turns a reader that has gone into an error
 * code.
 */
#include "process/pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kiv::process {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Moves a descriptor to 3 or above, so that setting up a child's 0, 1 and 2 never overwrites it.
Result<int> above_standard(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // errno is saved first because close() may overwrite it. The old descriptor is closed whether or
  // not the move worked, so the caller must not close it again.
  auto err = last_error();
  ::close(fd);
  if (moved < 0) return std::unexpected(err);
  return moved;
}

// Blocks SIGPIPE in this thread for its lifetime; a SIGPIPE raised meanwhile by our own write is
// taken off the thread's pending set before the old mask comes back, so it is never delivered.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    // A SIGPIPE that was pending before is not ours to take. One raised by our write merges with
    // it, as standard signals do not queue, so the destructor then leaves it pending.
    if (sigpending(&pending) == 0) was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeHeld() {
    if (raised_ && !was_pending_) {
      timespec zero{};
      // The zero timeout takes the signal without waiting for one; only an interrupted call is
      // repeated.
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

  void raised() { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  // Without this test a self-move would close the descriptor it has to keep.
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

int Pipe::release() {
  return std::exchange(fd_, -1);
}

void Pipe::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<std::optional<std::size_t>> Pipe::read_some(std::span<char> buffer,
                                                   std::optional<std::chrono::milliseconds> wait) {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  if (wait) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + *wait;
    while (true) {
      // Rounding up turns a rest of 0.4 ms into a timeout of 1, where 0 would end the wait early.
      // A deadline already passed gives 0: one look without waiting.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      int rc = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      // A hang-up without data also ends the wait; read() then returns 0 for the end of the
      // stream.
      if (rc > 0) break;
      if (rc == 0) return std::optional<std::size_t>{};
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }
  while (true) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>{};
    return std::unexpected(last_error());
  }
}

Status Pipe::write_all(std::string_view bytes, std::optional<std::chrono::milliseconds> wait) {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + wait.value_or(std::chrono::milliseconds(0));
  // A bounded write must not block in write(): the descriptor is non-blocking for the call.
  struct NonBlocking {
    int fd, flags = -1;
    ~NonBlocking() {
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags);
    }
  } non_blocking{fd_};
  if (wait) {
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0) return std::unexpected(last_error());
    if ((flags & O_NONBLOCK) == 0) {
      if (::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(last_error());
      // Set only once the mode has changed, so the destructor restores it on each later return and
      // leaves a descriptor that was already non-blocking alone.
      non_blocking.flags = flags;
    }
  }
  SigpipeHeld held;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Without a wait this point needs a descriptor that was already non-blocking; -1 then lets
      // poll() wait without limit.
      int timeout = -1;
      if (wait) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
      }
      pollfd p{fd_, POLLOUT, 0};
      int rc = ::poll(&p, 1, timeout);
      if (rc == 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
      if (rc < 0 && errno != EINTR) return std::unexpected(last_error());
      continue;
    }
    auto err = last_error();
    if (err == std::errc::broken_pipe) held.raised();
    return std::unexpected(err);
  }
  return {};
}

Result<std::pair<Pipe, Pipe>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
  auto read_end = above_standard(fds[0]);
  if (!read_end) {
    ::close(fds[1]);
    return std::unexpected(read_end.error());
  }
  // The read end has an owner from here on, so a failure with the write end closes it on return.
  Pipe reader(*read_end);
  auto write_end = above_standard(fds[1]);
  if (!write_end) return std::unexpected(write_end.error());
  return std::pair<Pipe, Pipe>(std::move(reader), Pipe(*write_end));
}

}  // namespace kiv::process

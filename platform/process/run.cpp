#include "process/run.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace kiv::process {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline for poll(), -1 without one.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  // A negative timeout would make poll() wait for ever, so a passed deadline becomes 0; the upper
  // bound keeps the value within int.
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 1 << 30));
}

std::unexpected<std::error_code> timed_out(Child& child) {
  (void)child.kill();
  return std::unexpected(std::make_error_code(std::errc::timed_out));
}

}  // namespace

Result<Output> run(const Command& command, std::optional<std::chrono::milliseconds> limit) {
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  auto started = spawn(command);
  if (!started) return std::unexpected(started.error());
  Child& child = *started;

  Output output;
  Pipe* pipes[2] = {&child.out(), &child.err()};
  std::string* sinks[2] = {&output.out, &output.err};
  char buffer[8192];
  while (pipes[0]->is_open() || pipes[1]->is_open()) {
    pollfd fds[2];
    nfds_t count = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (!pipes[i]->is_open()) continue;
      fds[count] = {pipes[i]->fd(), POLLIN, 0};
      which[count++] = i;
    }
    int rc = ::poll(fds, count, poll_timeout(deadline));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (rc == 0) return timed_out(child);
    for (nfds_t k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      Pipe& pipe = *pipes[which[k]];
      auto got = pipe.read_some(buffer);
      if (!got) return std::unexpected(got.error());
      if (!*got) continue;
      if (**got == 0) {
        pipe.close();
      } else {
        sinks[which[k]]->append(buffer, **got);
      }
    }
  }
  while (true) {
    auto wait = deadline ? std::chrono::milliseconds(poll_timeout(deadline)) : std::chrono::hours(24);
    auto ended = child.wait_for(wait);
    if (!ended) return std::unexpected(ended.error());
    if (*ended) {
      output.status = **ended;
      return output;
    }
    if (deadline && Clock::now() >= *deadline) return timed_out(child);
  }
}

}  // namespace kiv::process

#pragma once
// One end of a pipe to or from a child process. Close-on-exec, closed when dropped.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

namespace kiv::process {

template <class T>
using Result = std::expected<T, std::error_code>;
using Status = std::expected<void, std::error_code>;

class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(int fd) : fd_(fd) {}
  ~Pipe() { close(); }
  Pipe(Pipe&& other) noexcept : fd_(other.release()) {}
  Pipe& operator=(Pipe&& other) noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Gives the descriptor away (for an event loop's stream descriptor); the pipe is then closed.
  int release();
  void close();

  // Reads what is there into `buffer`, waiting at most `wait` for the first byte (no wait given: as
  // long as it takes). The count read, 0 at the end of the stream, or none when nothing came in time.
  // Interrupted waits and reads are retried.
  Result<std::optional<std::size_t>> read_some(std::span<char> buffer,
                                               std::optional<std::chrono::milliseconds> wait = std::nullopt);

  // Writes all of `bytes`. A reader that has gone gives std::errc::broken_pipe; SIGPIPE is held back
  // in the writing thread for the write and never reaches the process. With a wait, a reader that has
  // not taken all of it within that time gives std::errc::timed_out (what it took stays written).
  Status write_all(std::string_view bytes, std::optional<std::chrono::milliseconds> wait = std::nullopt);

 private:
  int fd_ = -1;
};

// A new pipe, read end first; both ends close-on-exec and above the three standard descriptors.
Result<std::pair<Pipe, Pipe>> make_pipe();

}  // namespace kiv::process

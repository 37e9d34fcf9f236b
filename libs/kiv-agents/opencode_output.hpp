#pragma once
// OpenCode's output: one JSON value per line on standard output (a line that is not JSON is plain
// text), diagnostics on standard error.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "kiv-agents/task_events.hpp"

namespace kiv::agents {

// The session id a value names: "sessionID", else "session_id", else "sessionId" of an object when it
// is a string, else the first found in its members' values (in byte order of their names); the first
// found among an array's elements. A bare string is never one.
std::optional<std::string> opencode_session_id(const json::Value& value);

// The readable text of a value: a string itself (even empty); the first found in an array; for an
// object the first found under "text", "content", "message", "output", "summary", "reasoning", else
// under its other members in byte order of their names, leaving out names that end in "ID", "Id" or
// "_id" and "timestamp", "created", "updated", "type" and "time".
std::optional<std::string> opencode_event_text(const json::Value& value);

// Whether a credential listing that exited 0 shows a provider login: its standard output followed by
// its standard error, lower-cased and trimmed, is not empty and holds none of "no credentials",
// "no providers", "no authenticated integrations" and "not logged in".
bool listing_shows_login(std::string_view out, std::string_view err);

// What the standard output reader has seen so far.
struct OutputSummary {
  std::string last_text;                  // the last progress text sent
  std::optional<std::string> session_id;  // the last session id named
};

// The most of a progress text an event carries, in bytes; a longer one is cut on a character boundary
// and ends with kCutMarker, all within this.
inline constexpr std::size_t kMaxProgressText = 8 * 1024;
inline constexpr std::string_view kCutMarker = " \u2026[cut]";
std::string cut_progress_text(std::string text);

// One line of standard output: updates the summary, and gives the progress text to send, if any
// (cut_progress_text; the summary keeps the text as sent).
std::optional<std::string> opencode_line_progress(std::string_view line, OutputSummary& summary);

// The standard output reader's summary, shared with the run that started it.
struct OutputWatch {
  std::mutex mutex;
  OutputSummary summary;
  bool ended = false;

  OutputSummary snapshot() {
    std::lock_guard lock(mutex);
    return summary;
  }
  bool has_ended() {
    std::lock_guard lock(mutex);
    return ended;
  }
};

// Reads standard output to its end (or a read error), sending each line's progress event for the
// task. While the task's channel is full it waits before it reads on; an event nobody receives is
// dropped and reading goes on.
boost::asio::awaitable<void> read_opencode_stdout(std::string task_id,
                                                  boost::asio::posix::stream_descriptor out,
                                                  TaskEventSender events, std::shared_ptr<OutputWatch> watch);

// What one run's standard error may put in the log: this many lines, each cut at kMaxStderrLine bytes
// (with kCutMarker).
inline constexpr std::size_t kMaxStderrLines = 200;
inline constexpr std::size_t kMaxStderrLine = 4096;

// Reads standard error to its end, logging each line that is not blank as a warning of
// kiv_agents::opencode with the task's id, as far as the bounds above allow; once they are reached
// it says so, and at the end how many lines went unlogged.
boost::asio::awaitable<void> read_opencode_stderr(std::string task_id,
                                                  boost::asio::posix::stream_descriptor err);

}  // namespace kiv::agents

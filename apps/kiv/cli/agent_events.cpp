// kiv agent-events: a task's events as the local service stored them, or followed live.

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"
#include "http/line_reader.hpp"
#include "kiv-core/text.hpp"

namespace kiv::cli {

namespace {

// Makes one visitor out of several lambdas. The using-declaration puts all their call operators
// into one overload set; without it a call would be ambiguous between the bases.
template <class... F>
struct Overloads : F... {
  using F::operator()...;
};

std::string event_line(const api::EventRecord& record) {
  return terminal_safe(fmt::format("#{} {}\n", record.id, describe_agent_event(record.event)));
}

// These three alternatives end follow_events; after a started, progress or file-changed event it
// goes on reading.
bool is_final(const api::AgentEvent& event) {
  return std::holds_alternative<api::AgentCompleted>(event) ||
         std::holds_alternative<api::AgentFailed>(event) ||
         std::holds_alternative<api::AgentCancelled>(event);
}

// The record of a "data:" line; none for every other line and for a payload that does not read.
std::optional<api::EventRecord> data_record(std::string_view bytes) {
  // The views below look into this local string, so it has to stay alive until the payload is
  // parsed.
  const std::string line = core::utf8_lossy(bytes);
  if (!std::string_view(line).starts_with("data:")) return std::nullopt;
  // Five is the length of "data:". The trim takes the blank that may follow, so "data: {}" and
  // "data:{}" both leave "{}".
  auto record = json::from_text<api::EventRecord>(core::trim_white_space(std::string_view(line).substr(5)));
  if (!record) return std::nullopt;
  return std::move(*record);
}

boost::asio::awaitable<core::Status> list_events(const std::string& task_id) {
  return print_local<std::vector<api::EventRecord>>(
      "GET", task_path(task_id, "/events"), [&task_id](const auto& listed) {
        if (listed.empty()) return terminal_safe(fmt::format("no events for {}\n", task_id));
        std::string out;
        for (const auto& record : listed) out += event_line(record);
        return out;
      });
}

boost::asio::awaitable<core::Status> follow_events(const std::string& task_id) {
  // The stream may stay open for as long as the task runs: no time limit.
  auto client = local_service_client(std::chrono::milliseconds::zero());
  if (!client) co_return core::fail(std::move(client.error()));

  auto request = local_client::request(*client, "GET", task_path(task_id, "/events/stream"));
  auto stream = co_await client->client.open(std::move(request));
  if (!stream)
    co_return core::fail(core::Error(stream.error().message).context(std::string(kLocalUnreachable)));
  if (stream->status() < 200 || stream->status() > 299) {
    // The body goes into the error. One that cannot be read counts as empty, so the status is
    // still reported.
    auto body = co_await stream->read_all(client->client.options().body_limit);
    co_return core::fail(local_client::status_error(stream->status(), body.value_or(std::string())));
  }

  write_out(terminal_safe(fmt::format("streaming events for {} (Ctrl-C to stop)\n", task_id)));
  // The first event may be long in coming; the flush shows the notice before the wait.
  flush_output();
  http::LineReader lines;
  for (;;) {
    auto piece = co_await stream->next();
    if (!piece) co_return core::fail(core::Error(piece.error().message));
    // No error and no piece means the stream has ended, which is success even without a final
    // event.
    if (!*piece) co_return core::Status{};
    lines.feed(**piece);
    // Pieces need not match lines: one may carry several, so the inner loop takes out every
    // finished line before more is read.
    while (auto line = lines.next_line()) {
      auto record = data_record(*line);
      if (!record) continue;
      write_out(event_line(*record));
      flush_output();
      if (is_final(record->event)) co_return core::Status{};
    }
  }
}

}  // namespace

std::string describe_agent_event(const api::AgentEvent& event) {
  // There is no catch-all, so a new event alternative fails to compile until it gets its text
  // here. std::visit needs one return type from all the lambdas, hence the explicit std::string
  // for "cancelled".
  return std::visit(Overloads{
                        [](const api::AgentStarted& e) { return "started on " + e.agent_id; },
                        [](const api::AgentProgress& e) { return e.text; },
                        [](const api::AgentFileChanged& e) { return "changed " + e.path; },
                        [](const api::AgentCompleted& e) { return e.summary; },
                        [](const api::AgentFailed& e) { return "failed: " + e.error; },
                        [](const api::AgentCancelled&) { return std::string("cancelled"); },
                    },
                    static_cast<const api::AgentEvent::variant&>(event));
}

// A task's events as stored, or with --follow its live stream until a final event or the stream's end.
boost::asio::awaitable<core::Status> run_command(const AgentEvents& command, const Cli&) {
  // Not a coroutine itself: it hands on an awaitable that holds a reference to the task id, so
  // `command` must outlive the wait.
  return command.follow ? follow_events(command.task_id) : list_events(command.task_id);
}

}  // namespace kiv::cli

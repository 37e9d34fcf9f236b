/*
 * Turns OpenCode's two output pipes into progress events and log warnings. Both readers go through
 * read_lines, which frames raw bytes into lines, hands them to a plain callback and then awaits a
 * drain step. For standard output the callback parses the line, updates the summary shared through
 * OutputWatch under its mutex and collects texts, which the drain then sends. For standard error
 * the callback only logs and counts.
 */
#include "kiv-agents/opencode_output.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "json/api.hpp"
#include "kiv-agents/line_framer.hpp"
#include "kiv-agents/log.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/text.hpp"
#include "kiv-core/time.hpp"

namespace kiv::agents {

namespace {

namespace asio = boost::asio;

constexpr std::size_t kReadBuffer = 8192;

constexpr std::string_view kTextMembers[] = {"text", "content", "message", "output", "summary", "reasoning"};
constexpr std::string_view kNeverText[] = {"timestamp", "created", "updated", "type", "time"};

// Case counts: "partId" is left out, while "valid" is still searched.
bool never_text(std::string_view name) {
  return name.ends_with("ID") || name.ends_with("Id") || name.ends_with("_id") ||
         std::ranges::find(kNeverText, name) != std::end(kNeverText);
}

// Reads the stream, handing each line to on_line and awaiting drain() after each piece; ends at the end
// of the stream or a read error.
template <class OnLine, class Drain>
asio::awaitable<void> read_lines(asio::posix::stream_descriptor& stream, LineFramer& framer, OnLine on_line,
                                 Drain drain) {
  std::array<char, kReadBuffer> buffer;
  while (true) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    framer.feed(std::string_view(buffer.data(), n), on_line);
    co_await drain();
    // These two are passing conditions, so the read is tried again; any other error, end of file
    // included, ends the loop.
    if (ec == asio::error::interrupted || ec == asio::error::try_again) continue;
    if (ec) break;
  }
  // Finishing may still hand over lines, so drain runs once more; no later pass would send them.
  framer.finish(on_line);
  co_await drain();
}

}  // namespace

std::optional<std::string> opencode_session_id(const json::Value& value) {
  if (value.is_array()) {
    for (const auto& element : value) {
      if (auto found = opencode_session_id(element)) return found;
    }
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  // An object's own ids win over nested ones. A key whose value is not a string is passed over
  // here but still searched below: {"sessionID":{"session_id":"a"}} gives "a".
  for (const char* key : {"sessionID", "session_id", "sessionId"}) {
    auto it = value.find(key);
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  for (const auto& [name, member] : value.items()) {
    if (auto found = opencode_session_id(member)) return found;
  }
  return std::nullopt;
}

std::optional<std::string> opencode_event_text(const json::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    for (const auto& element : value) {
      if (auto found = opencode_event_text(element)) return found;
    }
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  // An empty string counts as found and ends the search, while null, a number or a boolean does
  // not: {"text":null,"content":"hi"} gives "hi".
  for (auto key : kTextMembers) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (auto found = opencode_event_text(*it)) return found;
  }
  // Without the name filter, {"sessionID":"a","tool":{"output":"ok"}} would give "a" instead of
  // "ok".
  for (const auto& [name, member] : value.items()) {
    if (never_text(name)) continue;
    if (auto found = opencode_event_text(member)) return found;
  }
  return std::nullopt;
}

bool listing_shows_login(std::string_view out, std::string_view err) {
  // Markers must be written in lower case, since the text is lower-cased before the search.
  static constexpr std::string_view kMarkers[] = {"no credentials", "no providers",
                                                  "no authenticated integrations", "not logged in"};
  const auto text = core::to_lower(core::utf8_lossy(out) + core::utf8_lossy(err));
  const auto trimmed = core::trim_white_space(text);
  return !trimmed.empty() && std::ranges::none_of(kMarkers, [&](std::string_view marker) {
    return trimmed.find(marker) != std::string_view::npos;
  });
}

std::string cut_progress_text(std::string text) {
  if (text.size() <= kMaxProgressText) return text;
  // The marker takes 9 bytes, so the cut starts at 8192 - 9 = 8183. If a three-byte character
  // begins at 8182, the cut moves back to 8182 and the result is 8191 bytes long.
  auto end = kMaxProgressText - kCutMarker.size();
  // Back to the first byte of a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += kCutMarker;
  return text;
}

std::optional<std::string> opencode_line_progress(std::string_view line, OutputSummary& summary) {
  auto trimmed = core::trim_white_space(line);
  if (trimmed.empty()) return std::nullopt;
  auto value = json::parse_value(trimmed);
  if (!value) {
    summary.last_text = cut_progress_text(std::string(trimmed));
    return summary.last_text;
  }
  // Noted before the text is looked at, so an event with blank text still updates the session id.
  if (auto session = opencode_session_id(*value)) summary.session_id = std::move(session);
  // JSON without readable text, such as {"type":"start"}, is reported as the raw line.
  std::string text = opencode_event_text(*value).value_or(std::string(trimmed));
  if (core::is_blank(text)) return std::nullopt;
  summary.last_text = cut_progress_text(std::move(text));
  return summary.last_text;
}

asio::awaitable<void> read_opencode_stdout(std::string task_id, asio::posix::stream_descriptor out,
                                           TaskEventSender events, std::shared_ptr<OutputWatch> watch) {
  LineFramer framer;
  std::vector<std::string> texts;
  // The callback cannot await, so it only collects texts; the lock is released before anything is
  // sent.
  auto on_line = [&](const std::string& line) {
    std::lock_guard lock(watch->mutex);
    if (auto text = opencode_line_progress(line, watch->summary)) texts.push_back(std::move(*text));
  };
  // While the task's channel is full, the pipe is not read: OpenCode waits, nothing is dropped.
  auto send_all = [&]() -> asio::awaitable<void> {
    for (auto& text : texts) {
      // A false result, meaning the receiver is gone, is ignored: the pipe must still be emptied,
      // or OpenCode would block on writing.
      api::AgentEvent event = api::AgentProgress{task_id, std::move(text), core::now_utc()};
      (void)co_await events.send_when_room(std::move(event));
    }
    texts.clear();
  };
  co_await read_lines(out, framer, on_line, send_all);
  out.close();
  std::lock_guard lock(watch->mutex);
  // Set last, so once has_ended() is true this reader changes the summary no more.
  watch->ended = true;
}

asio::awaitable<void> read_opencode_stderr(std::string task_id, asio::posix::stream_descriptor err) {
  LineFramer framer(kMaxStderrLine);
  std::size_t logged = 0, unlogged = 0;
  const auto id = core::debug_quoted(task_id);
  auto on_line = [&](const std::string& line) {
    if (core::is_blank(line)) return;
    // Past the bound, lines are still read and counted, so that a full pipe does not stall
    // OpenCode: 1000 non-blank lines give 200 logged and 800 counted.
    if (logged == kMaxStderrLines) {
      ++unlogged;
      return;
    }
    opencode_log()->warn("OpenCode task_id={} opencode_stderr={}", id,
                         core::debug_quoted(framer.cut() ? line + std::string(kCutMarker) : line));
    if (++logged == kMaxStderrLines) {
      opencode_log()->warn("OpenCode task_id={} stderr logged up to its bound lines={}; the rest is counted",
                           id, kMaxStderrLines);
    }
  };
  // Nothing to drain, as the callback has already logged each line.
  co_await read_lines(err, framer, on_line, []() -> asio::awaitable<void> { co_return; });
  if (unlogged > 0) {
    opencode_log()->warn("OpenCode task_id={} stderr lines not logged={}", id, unlogged);
  }
}

}  // namespace kiv::agents

/*
 * Formats events as event-stream text and wraps a source of them in a streaming reply. A single
 * event takes the same path as a batched one, through a temporary EventBatch.
 */
#include "http/event_stream.hpp"

#include <memory>

namespace kiv::http {

namespace {

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ");
  // Line breaks are dropped; the runs between them are copied whole.
  while (!value.empty()) {
    auto brk = value.find_first_of("\r\n");
    out.append(value.substr(0, brk));
    if (brk == std::string_view::npos) break;
    value.remove_prefix(brk + 1);
  }
  out.push_back('\n');
}

}  // namespace

void EventBatch::add(std::string_view event, std::string_view id, std::string_view data) {
  auto& out = text_;
  if (!event.empty()) append_field(out, "event", event);
  if (!id.empty()) append_field(out, "id", id);
  // Runs at least once, so empty data still writes one data line.
  while (true) {
    auto brk = data.find_first_of("\r\n");
    append_field(out, "data", data.substr(0, brk));
    if (brk == std::string_view::npos) break;
    // For "a\r\nb", brk is 1 and skip 2, leaving "b"; a skip of 1 would add an empty data line
    // between them.
    std::size_t skip = (data[brk] == '\r' && brk + 1 < data.size() && data[brk + 1] == '\n') ? 2 : 1;
    data.remove_prefix(brk + skip);
  }
  // This blank line ends the event; without it the next one's fields would run into it.
  out.push_back('\n');
}

std::string format_event(const ServerEvent& event) {
  EventBatch batch;
  batch.add(event);
  return batch.take();
}

Response event_stream(EventSource source, EventStreamOptions options) {
  Response r;
  r.status = 200;
  r.headers.set("Content-Type", std::string(kEventStreamContentType));
  r.headers.set("Cache-Control", "no-cache");
  r.stream = std::make_shared<EventStream>(EventStream{std::move(source), std::move(options)});
  return r;
}

}  // namespace kiv::http

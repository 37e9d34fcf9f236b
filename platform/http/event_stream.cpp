#include "http/event_stream.hpp"

#include <memory>

namespace kiv::http {

namespace {

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ");
  for (char c : value) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  out.push_back('\n');
}

}  // namespace

std::string format_event(const ServerEvent& event) {
  std::string out;
  if (!event.event.empty()) append_field(out, "event", event.event);
  if (!event.id.empty()) append_field(out, "id", event.id);
  std::string_view data = event.data;
  while (true) {
    auto brk = data.find_first_of("\r\n");
    append_field(out, "data", data.substr(0, brk));
    if (brk == std::string_view::npos) break;
    std::size_t skip = (data[brk] == '\r' && brk + 1 < data.size() && data[brk + 1] == '\n') ? 2 : 1;
    data.remove_prefix(brk + skip);
  }
  out.push_back('\n');
  return out;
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

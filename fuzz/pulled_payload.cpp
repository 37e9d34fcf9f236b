// A pulled event's payload (json::CompactValue), whose text the replica stores as it was kept: the
// value as the reader makes it of any bytes, and beside it, when the bytes were plain enough to be
// rewritten, their compact text. Whenever a text is kept it is exactly what the writer makes of the
// value, and it reads back to that value. Read alone, as the payload of an event in a pull page, and
// through the rewrite itself.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.hpp"
#include "json/api.hpp"
#include "json/compact.hpp"
#include "json/writer.hpp"
#include "kiv-sync/bodies.hpp"

namespace {

using namespace kiv;

void check_kept(const json::CompactValue& read, std::string_view where) {
  const std::string written = json::to_text(read.value());
  std::string scratch;
  const std::string_view text = read.text(scratch);
  fuzz::check(text == written, std::string(where) + ": the payload's text is not the writer's", text,
              written);
  if (read.kept_text().empty()) return;
  auto again = json::parse_value(read.kept_text());
  if (!again)
    fuzz::fail(std::string(where) + ": the kept text does not read", read.kept_text(), again.error().text());
  fuzz::check(json::deep_equal(*again, read.value()),
              std::string(where) + ": the kept text reads to another value", read.kept_text(),
              json::to_text(*again));
}

// The bytes as the payload of the one event of a pull page.
std::string page_around(std::string_view payload) {
  std::string page =
      R"({"events":[{"event_id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","seq":1,)"
      R"("device_id":"99999999-8888-4777-8666-555555555555","entity_type":"message",)"
      R"("entity_id":"11111111-2222-4333-8444-555555555555","op":"create","hlc_wall_ms":1,"hlc_counter":0,)"
      R"("payload":)";
  page += payload;
  page += R"(,"created_at":"2026-03-01T08:05:09Z"}],"next_seq":1,"has_more":false,)"
          R"("server_time":"2026-03-01T08:05:09Z"})";
  return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  auto alone = json::from_text<json::CompactValue>(text);
  auto value = json::parse_value(text);
  fuzz::check(alone.has_value() == value.has_value(), "CompactValue and parse_value disagree on the text",
              text);
  if (alone) {
    fuzz::check(json::deep_equal(alone->value(), *value), "CompactValue reads another value than parse_value",
                text, json::to_text(alone->value()));
    check_kept(*alone, "alone");
  }

  if (auto pulled = json::from_text<sync::PullResponse>(page_around(text));
      pulled && pulled->events.size() == 1)
    check_kept(pulled->events[0].payload, "in a pull page");

  // The rewrite appends the writer's text of the value the bytes read as, or nothing.
  std::string out = "kept:";
  if (json::append_compact(out, text)) {
    if (!value) fuzz::fail("a text that does not read was rewritten", text, out);
    fuzz::check(out == "kept:" + json::to_text(*value), "the rewrite is not the writer's text", out,
                json::to_text(*value));
  } else {
    fuzz::check(out == "kept:", "a refused rewrite left text behind", text, out);
  }
  return 0;
}

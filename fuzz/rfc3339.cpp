// The RFC 3339 reader: what it reads writes, in both the "Z" and the "+00:00" form, a text that reads
// back to the same instant, and the same text inside a JSON string reads the same way.

#include <cstddef>
#include <cstdint>

#include "fuzz/check.hpp"
#include "json/writer.hpp"
#include "kiv-core/json_types.hpp"
#include "kiv-core/time.hpp"

namespace {

using namespace kiv;

bool known_reason(std::string_view reason) {
  for (std::string_view r :
       {"input is out of range", "no possible date and time matching input",
        "input is not enough for unique date and time", "input contains invalid characters",
        "premature end of input", "trailing input", "bad or unsupported format string"}) {
    if (reason == r) return true;
  }
  return false;
}

void check_reads_back(const core::UtcTime& t, const std::string& written) {
  auto again = core::parse_rfc3339(written);
  if (!again) fuzz::fail("a written time does not read back", written, again.error());
  fuzz::check(*again == t, "a written time reads back to another instant", written, core::rfc3339_z(*again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto parsed = core::parse_rfc3339(text);

  std::string quoted;
  json::write_string(quoted, text);
  auto in_json = json::from_text<core::UtcTime>(quoted);
  if (in_json || in_json.error().category == json::ReadError::Category::Data) {
    fuzz::check(in_json.has_value() == parsed.has_value(), "a JSON string reads apart from the text", quoted);
  }

  if (!parsed) {
    fuzz::check(known_reason(parsed.error()), "a refusal with an unknown reason", text, parsed.error());
    return 0;
  }
  const core::UtcTime t = *parsed;
  fuzz::check(t.nanos < 2'000'000'000u, "nanoseconds beyond a leap second", text);
  fuzz::check(in_json && *in_json == t, "the JSON string reads another instant", quoted);
  check_reads_back(t, core::rfc3339_z(t));
  check_reads_back(t, core::rfc3339_offset(t));
  fuzz::check_written_form(t, "UtcTime");

  // Milliseconds: whole ones, rounded down (inside a leap second the overlong second counts on).
  if (t.nanos < 1'000'000'000u && t.seconds > -9'000'000'000'000'000 / 1000 &&
      t.seconds < 9'000'000'000'000'000 / 1000) {
    const std::int64_t ms = t.unix_ms();
    const std::int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    fuzz::check(seconds == t.seconds && ms - seconds * 1000 == t.nanos / 1'000'000,
                "unix milliseconds do not round down", text, std::to_string(ms));
  }
  return 0;
}

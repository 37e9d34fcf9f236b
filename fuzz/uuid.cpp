// The UUID parser: it takes exactly the four accepted forms, reads the digits they hold, and what it
// reads writes a hyphenated lower-case text that reads back to the same UUID.

#include "kiv-core/uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/check.hpp"
#include "json/writer.hpp"
#include "kiv-core/json_types.hpp"

namespace {

using namespace kiv;

// Takes any byte: one of 0x80 or above falls outside the three ranges, without the undefined
// behaviour std::isxdigit has for negative values.
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The 32 digits, lower case, of an 8-4-4-4-12 text.
std::optional<std::string> hyphenated_digits(std::string_view s) {
  // 32 digits and 4 hyphens make 36 characters. With the size fixed and each place checked, a text
  // that gets through the loop has given exactly 32 digits.
  if (s.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place) {
      if (s[i] != '-') return std::nullopt;
    } else {
      if (!is_hex(s[i])) return std::nullopt;
      digits += lower(s[i]);
    }
  }
  return digits;
}

// What a UUID text holds, by the rule of the four forms written out plainly.
std::optional<std::string> expected_digits(std::string_view s) {
  // The length alone picks the form: 32 bare digits, 36 hyphenated, 38 in braces, 45 with the URN
  // prefix.
  if (s.size() == 32) {
    std::string digits;
    for (char c : s) {
      if (!is_hex(c)) return std::nullopt;
      digits += lower(c);
    }
    return digits;
  }
  // Only the hyphenated form may stand in braces; 32 bare digits in braces are 34 characters and
  // fail the size test at the end.
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') return hyphenated_digits(s.substr(1, 36));
  // 9 characters of prefix and 36 of UUID. The prefix matches in either letter case, so
  // "URN:UUID:" is taken too.
  if (s.size() == 45) {
    std::string prefix;
    for (char c : s.substr(0, 9)) prefix += lower(c);
    if (prefix == "urn:uuid:") return hyphenated_digits(s.substr(9));
    return std::nullopt;
  }
  // Any other length ends here and is refused unless it is 36.
  return hyphenated_digits(s);
}

// Only the start is compared, since these messages go on with details of the input.
bool known_reason(std::string_view reason) {
  for (std::string_view start : {"invalid character: found `", "invalid group count: expected 5, found ",
                                 "invalid group length in group ", "invalid length: found "}) {
    if (reason.starts_with(start)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto parsed = core::parse_uuid_text(text);
  const auto expected = expected_digits(text);
  fuzz::check(parsed.has_value() == expected.has_value(), "took or refused a text against the four forms",
              text, parsed ? parsed->to_string() : parsed.error());

  // Inside a JSON string the same text reads the same way.
  std::string quoted;
  json::write_string(quoted, text);
  auto in_json = json::from_text<core::Uuid>(quoted);
  // A refusal of another category is not compared, as it need not be about the UUID text.
  if (in_json || in_json.error().category == json::ReadError::Category::Data) {
    fuzz::check(in_json.has_value() == parsed.has_value(), "a JSON string reads apart from the text", quoted);
  }

  if (!parsed) {
    fuzz::check(known_reason(parsed.error()), "a refusal with an unknown reason", text, parsed.error());
    // parse_uuid() has to refuse the same text, with a message that quotes the input whole in
    // place of the parser's reason.
    auto reported = core::parse_uuid(text);
    fuzz::check(!reported && reported.error().message() == "invalid UUID: " + std::string(text),
                "parse_uuid reports another message", text);
    return 0;
  }
  const std::string written = parsed->to_string();
  std::string digits;
  for (char c : written) {
    if (c != '-') digits += c;
  }
  // expected holds a value here, because the first check made it agree with parsed.
  fuzz::check(digits == *expected, "read other digits than the text holds", text, written);
  // hyphenated_digits() lowers its digits while the loop above keeps them as written, so an
  // upper-case "A" in the output would make the two differ.
  fuzz::check(hyphenated_digits(written) == digits, "the written form is not hyphenated lower case", written);
  auto again = core::parse_uuid_text(written);
  fuzz::check(again && *again == *parsed, "the written form reads back to another UUID", written);
  // Stricter than the comparison above, which skips some refusals: a text that parsed has to read
  // inside JSON as well.
  fuzz::check(in_json && *in_json == *parsed, "the JSON string reads another UUID", quoted);
  fuzz::check_written_form(*parsed, "Uuid");
  return 0;
}

/*
 * Checks the text of uuid and timestamptz columns and turns it into JSON strings. Each type has a
 * quick path, for text already in PostgreSQL's usual form, that copies characters without building
 * a value, and a slower one through the core parsers for other spellings. The fault functions and
 * the append functions choose the path with the same test, so a text is judged the way it is later
 * written. Appending reports no error, so the fault check has to come first.
 */
#include "kiv-sync/column_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "kiv-core/json_types.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"

namespace kiv::sync {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Which bytes are lower-case hex digits.
constexpr auto kLowerHex = [] {
  std::array<bool, 256> table{};
  for (char c : std::string_view("0123456789abcdef")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// The form PostgreSQL writes a uuid in, which is the writer's: 8-4-4-4-12 lower-case hex digits.
bool is_written_uuid(std::string_view text) {
  // The length is tested first, which keeps the fixed indexes in range.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return false;
  bool hex = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, a byte above 0x7F would be a negative index where char is signed.
    if (i != 8 && i != 13 && i != 18 && i != 23) hex &= kLowerHex[static_cast<unsigned char>(text[i])];
  }
  return hex;
}

// substr shortens a range that runs past the end and all_of accepts an empty one, so callers must
// check the length first.
bool digits_at(std::string_view text, std::size_t at, std::size_t count) {
  const std::string_view digits = text.substr(at, count);
  return std::all_of(digits.begin(), digits.end(), is_digit);
}

int two_digits(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// A UTC time as PostgreSQL writes it with the UTC zone: "YYYY-MM-DD HH:MM:SS[.f…]+00", one to six
// fraction digits.
constexpr std::size_t kClock = 19;  // "YYYY-MM-DD HH:MM:SS"

bool is_utc_text(std::string_view text) {
  // The shortest form is 22 characters, the clock and "+00"; this makes the fixed positions below
  // readable.
  if (text.size() < kClock + 3 || !text.ends_with("+00")) return false;
  if (!digits_at(text, 0, 4) || text[4] != '-' || !digits_at(text, 5, 2) || text[7] != '-' ||
      !digits_at(text, 8, 2) || text[10] != ' ' || !digits_at(text, 11, 2) || text[13] != ':' ||
      !digits_at(text, 14, 2) || text[16] != ':' || !digits_at(text, 17, 2))
    return false;
  const int month = two_digits(text, 5), day = two_digits(text, 8);
  if (month < 1 || month > 12 || day < 1 || day > 31 || two_digits(text, 11) > 23 ||
      two_digits(text, 14) > 59 || two_digits(text, 17) > 59)
    return false;
  // What lies between clock and offset: "2026-05-01 12:00:00.25+00" has 25 characters, and 25 - 3
  // - 19 = 3 leaves ".25".
  const std::string_view fraction = text.substr(kClock, text.size() - 3 - kClock);
  return fraction.empty() || (fraction[0] == '.' && fraction.size() >= 2 && fraction.size() <= 7 &&
                              digits_at(fraction, 1, fraction.size() - 1));
}

// A checked UTC text as the writer writes its time: "T" and "Z", the fraction in three digits when it
// is whole milliseconds, else six, none when it is zero.
void append_utc_text(std::string& out, std::string_view text) {
  const std::string_view fraction = text.substr(kClock, text.size() - 3 - kClock);
  char micros[6] = {'0', '0', '0', '0', '0', '0'};
  // The digits, without their point, overwrite the zeros from the left: ".25" gives 250000,
  // written ".250"; ".1234" gives 123400, written with all six digits.
  if (!fraction.empty()) fraction.copy(micros, fraction.size() - 1, 1);
  out += '"';
  out.append(text.data(), 10);
  out += 'T';
  out.append(text.data() + 11, 8);
  if (std::string_view(micros, 6) != "000000") {
    out += '.';
    out.append(micros, std::string_view(micros + 3, 3) == "000" ? 3 : 6);
  }
  out += "Z\"";
}

}  // namespace

std::expected<core::UtcTime, std::string> parse_timestamptz(std::string_view text) {
  // "YYYY-MM-DD HH:MM:SS[.f]+HH[:MM[:SS]]" becomes RFC 3339 with a full "+HH:MM" offset.
  auto bad = [&] { return std::unexpected(fmt::format("unexpected timestamp text \"{}\"", text)); };
  auto space = text.find(' ');
  if (space == std::string_view::npos) return bad();
  // The search starts at the space because the date has hyphens of its own.
  auto sign = text.find_first_of("+-", space);
  if (sign == std::string_view::npos) return bad();
  std::string_view offset = text.substr(sign + 1);
  std::string hours(offset.substr(0, 2));
  std::string minutes = "00";
  if (offset.size() >= 5 && offset[2] == ':') minutes = std::string(offset.substr(3, 2));
  if (offset.size() != 2 && offset.size() != 5 && offset.size() != 8) return bad();
  if (offset.size() == 8) {
    if (offset.substr(5) != ":00") return bad();  // second offsets only of historical local times
  }
  // "2026-05-01 12:00:00+05" becomes "2026-05-01T12:00:00+05:00"; the date and clock parts are not
  // checked here but left to parse_rfc3339.
  std::string rfc = std::string(text.substr(0, space)) + "T" +
                    std::string(text.substr(space + 1, sign - space - 1)) + text[sign] + hours + ":" +
                    minutes;
  auto t = core::parse_rfc3339(rfc);
  if (!t) return bad();
  return *t;
}

std::optional<std::string> uuid_text_fault(std::string_view text) {
  if (is_written_uuid(text)) return std::nullopt;
  auto id = core::parse_uuid_text(text);
  return id ? std::nullopt : std::optional(std::move(id.error()));
}

std::optional<std::string> time_text_fault(std::string_view text) {
  if (is_utc_text(text)) return std::nullopt;
  auto t = parse_timestamptz(text);
  return t ? std::nullopt : std::optional(std::move(t.error()));
}

void append_uuid_text(std::string& out, std::string_view text) {
  // Hex digits and hyphens need no JSON escaping, so the text is copied as it stands.
  if (is_written_uuid(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  auto id = core::parse_uuid_text(text);
  // Unreadable text comes out as a default Uuid, with no sign to the caller.
  json::Codec<core::Uuid>::write(out, id ? *id : core::Uuid{});
}

void append_time_text(std::string& out, std::string_view text) {
  if (is_utc_text(text)) return append_utc_text(out, text);
  auto t = parse_timestamptz(text);
  json::Codec<core::UtcTime>::write(out, t ? *t : core::UtcTime{});
}

}  // namespace kiv::sync

/*
 * Reads and writes UUIDs and UTC times as JSON strings, either straight from text through a
 * TextReader or out of a parsed Value tree. Both routes check for a string first, hand its content
 * to a parser in kiv::core and assign the target only after a successful parse. UUID refusals gain
 * a common prefix, while time refusals pass on as the parser words them.
 */
#include "kiv-core/json_types.hpp"

namespace kiv::json {

namespace {

std::string uuid_refusal(const std::string& reason) {
  return "UUID parsing failed: " + reason;
}

}  // namespace

void Codec<core::Uuid>::read(TextReader& r, core::Uuid& out) {
  auto b = r.peek_ws();
  // eof_value must not return: the next line dereferences `b`, which is empty in this case.
  if (!b) r.eof_value();
  if (*b != '"') r.invalid_type(word);
  r.eat();
  auto parsed = core::parse_uuid_text(r.read_string_body());
  if (!parsed) r.data_error(uuid_refusal(parsed.error()));
  out = *parsed;
}

void Codec<core::Uuid>::read_tree(const Value& v, core::Uuid& out, TreeMode) {
  if (!v.is_string()) tree_invalid_type(v, word);
  auto parsed = core::parse_uuid_text(v.get_ref<const std::string&>());
  if (!parsed) tree_error(uuid_refusal(parsed.error()));
  out = *parsed;
}

void Codec<core::Uuid>::write(std::string& out, const core::Uuid& v) {
  out.push_back('"');
  out += v.to_string();
  out.push_back('"');
}

void Codec<core::UtcTime>::read(TextReader& r, core::UtcTime& out) {
  auto b = r.peek_ws();
  if (!b) r.eof_value();
  if (*b != '"') r.invalid_type(word);
  r.eat();
  auto parsed = core::parse_rfc3339(r.read_string_body());
  if (!parsed) r.data_error(parsed.error());
  out = *parsed;
}

void Codec<core::UtcTime>::read_tree(const Value& v, core::UtcTime& out, TreeMode) {
  if (!v.is_string()) tree_invalid_type(v, word);
  auto parsed = core::parse_rfc3339(v.get_ref<const std::string&>());
  if (!parsed) tree_error(parsed.error());
  out = *parsed;
}

void Codec<core::UtcTime>::write(std::string& out, const core::UtcTime& v) {
  // No escaping is needed, since the time text holds only digits, signs, ':', '.', 'T' and 'Z'.
  out.push_back('"');
  core::append_rfc3339_z(out, v);
  out.push_back('"');
}

}  // namespace kiv::json

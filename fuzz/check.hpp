#pragma once
// What the fuzz targets assert beyond "no crash": a failed check prints what did not hold, with the
// texts involved, and aborts so that libFuzzer keeps the input.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/refusal.hpp"
#include "json/api.hpp"
#include "testing/http_request.hpp"

namespace kiv::fuzz {

// The bytes of one fuzz input as text.
inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Prints "fuzz check failed: {what}" and each detail on a line of its own (bytes outside printable
// ASCII as \xNN), then aborts.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {}, std::string_view more = {});

inline void check(bool ok, std::string_view what, std::string_view detail = {}, std::string_view more = {}) {
  if (!ok) fail(what, detail, more);
}

// A record that has been read writes a text that reads back to a record writing the same text; its
// value form reads back to the same record; and the written text parses to that same value.
template <class T>
void check_written_form(const T& record, std::string_view name) {
  const std::string written = json::to_text(record);
  auto again = json::from_text<T>(written);
  if (!again) {
    fail(std::string(name) + ": written text does not read back", written, again.error().with_path());
  }
  check(json::to_text(*again) == written, std::string(name) + ": text read back writes differently", written,
        json::to_text(*again));

  const json::Value value = json::to_value(record);
  auto from_value = json::from_value<T>(value);
  if (!from_value) {
    fail(std::string(name) + ": value form does not read back", json::to_text(value),
         from_value.error().with_path());
  }
  check(json::to_text(*from_value) == written, std::string(name) + ": value form reads to another record",
        written, json::to_text(*from_value));

  auto parsed = json::parse_value(written);
  if (!parsed) fail(std::string(name) + ": written text is not JSON", written, parsed.error().text());
  check(json::deep_equal(*parsed, value), std::string(name) + ": written text and value form differ", written,
        json::to_text(value));
}

// Reads `text` as T. When it reads, checks its written form, and that the same text parsed as a value
// reads as T in value mode to the same record (when the value parses: unknown members are skipped
// without a nesting limit in text mode). Returns the record, or nothing.
template <class T>
std::optional<T> read_and_check(std::string_view text, std::string_view name) {
  auto record = json::from_text<T>(text);
  if (!record) return std::nullopt;
  check_written_form(*record, name);
  if (auto value = json::parse_value(text)) {
    auto from_value = json::from_value<T>(*value);
    if (!from_value) {
      fail(std::string(name) + ": reads as text but not as a value", text, from_value.error().with_path());
    }
    check(json::to_text(*from_value) == json::to_text(*record),
          std::string(name) + ": text and value mode read different records", json::to_text(*record),
          json::to_text(*from_value));
  }
  return std::move(*record);
}

// A request body as a route reads it (JSON content type): read_and_check, and a refusal that is 400
// with the syntax sentence or 422 with the data sentence.
template <class T>
std::optional<T> read_body_and_check(std::string_view text, std::string_view name) {
  auto body = testing::read_request_body<T>(http::kJsonContentType, text);
  auto record = read_and_check<T>(text, name);
  check(body.has_value() == record.has_value(),
        std::string(name) + ": read_json_record and from_text disagree", text);
  if (!body) {
    const auto& refusal = body.error();
    const bool syntax = refusal.status == 400 && refusal.body.starts_with(http::kSyntaxRefusal);
    const bool data_fault = refusal.status == 422 && refusal.body.starts_with(http::kDataRefusal);
    check(syntax || data_fault, std::string(name) + ": a body refusal with another status or sentence",
          refusal.body);
  }
  return record;
}

}  // namespace kiv::fuzz

#pragma once
// Small helpers of the record tests: fixed ids and times, and refusals as one text.

#include <string>
#include <string_view>

#include "json/api.hpp"
#include "json/query.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"

namespace kiv::api::test {

inline constexpr std::string_view kIdA = "6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d";
inline constexpr std::string_view kIdB = "0b9c8d7e-6f5a-4b3c-8d2e-1f0a9b8c7d6e";

inline core::Uuid id_a() {
  return *core::parse_uuid_text(kIdA);
}
inline core::Uuid id_b() {
  return *core::parse_uuid_text(kIdB);
}
inline core::UtcTime at(std::string_view text) {
  return *core::parse_rfc3339(text);
}

// "ok", or the refusal as a request body reports it (member path first).
template <class T>
std::string body_refusal(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? std::string("ok") : r.error().with_path();
}

template <class T>
std::string query_refusal(std::string_view query) {
  auto r = json::from_query<T>(query);
  return r ? std::string("ok") : r.error().with_path();
}

// Reads a text and writes it again: the record round trip as one text.
template <class T>
std::string rewritten(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? json::to_text(*r) : "refused: " + r.error().with_path();
}

}  // namespace kiv::api::test

#pragma once
// Query strings: application/x-www-form-urlencoded pairs read into a record.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.hpp"

namespace kiv::json {

// Decodes %XX escapes; a "%" not followed by two hexadecimal digits stays as it is.
// With `plus_as_space`, "+" becomes a blank (form encoding).
std::string percent_decode(std::string_view text, bool plus_as_space = false);

// Splits at "&" and "=", decodes percent escapes and "+" as a blank; empty pieces are dropped and a
// name without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> decode_form(std::string_view query);

// Unlisted names are ignored; a listed name given twice refuses with "duplicate field `{}`"; a member
// that does not read refuses with its name as the path.
template <Record T>
std::expected<T, ReadError> from_query(std::string_view query) {
  try {
    T out{};
    Codec<T>::read_query_pairs(decode_form(query), out);
    return out;
  } catch (ReadFailure& f) {
    return std::unexpected(std::move(f.error));
  }
}

}  // namespace kiv::json

#pragma once
// Query strings and percent escapes.

#include <string>
#include <string_view>
#include <vector>

namespace kiv::http {

struct QueryPair {
  std::string name;
  std::string value;
};

// Decodes %XX escapes; a "%" not followed by two hexadecimal digits stays as it is.
// With `plus_as_space`, "+" becomes a blank (form encoding).
std::string percent_decode(std::string_view text, bool plus_as_space = false);

// Reads an application/x-www-form-urlencoded query: pairs split at "&", "+" read as a blank,
// percent escapes decoded, a name without "=" given an empty value, empty items skipped.
std::vector<QueryPair> parse_query(std::string_view query);

// The request target with the value of every query pair named in `names` replaced by "***",
// so that secrets carried in the query never reach the log.
std::string mask_query_values(std::string_view target, const std::vector<std::string>& names);

}  // namespace kiv::http

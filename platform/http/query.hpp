#pragma once
// Query strings and percent escapes.

#include <string>
#include <string_view>
#include <vector>

#include "json/query.hpp"

namespace kiv::http {

struct QueryPair {
  std::string name;
  std::string value;
};

// Percent escapes are decoded by the JSON layer's query reader.
using json::percent_decode;

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%XX" (upper-case hexadecimal): safe
// as a query value or a path segment.
std::string percent_encode(std::string_view text);

// Reads an application/x-www-form-urlencoded query: pairs split at "&", "+" read as a blank,
// percent escapes decoded, a name without "=" given an empty value, empty items skipped.
std::vector<QueryPair> parse_query(std::string_view query);

// The request target with the value of every query pair named in `names` replaced by "***",
// so that secrets carried in the query never reach the log.
std::string mask_query_values(std::string_view target, const std::vector<std::string>& names);

}  // namespace kiv::http

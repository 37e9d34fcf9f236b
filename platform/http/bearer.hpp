#pragma once
// A layer that admits only requests carrying one fixed bearer token.

#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace kiv::http {

// True when the first Authorization header is made only of visible ASCII and tabs, begins with exactly
// "Bearer " and, with blanks and tabs trimmed from the rest, equals `expected` (compared in constant
// time). An empty token never matches.
bool bearer_token_matches(const Request& req, std::string_view expected);

// The check above as a layer: a request that fails it gets a copy of `refusal` and goes no further;
// neither the body nor the query is read. Nothing is logged.
Layer bearer_token_layer(std::string expected, Response refusal);

// Equality whose running time depends only on the lengths.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace kiv::http

#pragma once
// The bearer token of a request, and a layer that admits only requests carrying one fixed token.

#include <optional>
#include <string>
#include <string_view>

#include "http/headers.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace kiv::http {

// How the scheme word before the token must be written.
enum class BearerScheme {
  exact,     // "Bearer"
  any_case,  // "bearer" in any letter case
};

// The first Authorization value, made only of visible ASCII and tabs: the scheme word and one blank,
// then the token, trimmed of blanks and tabs. Anything else, an empty token or no header gives none.
std::optional<std::string> bearer_token(const Headers& headers, BearerScheme scheme);

// True when the request's bearer token (the scheme written exactly) equals `expected`, compared with
// secrets_equal. An empty token never matches.
bool bearer_token_matches(const Request& req, std::string_view expected);

// The check above as a layer: a request that fails it gets a copy of `refusal` and goes no further;
// neither the body nor the query is read. Nothing is logged.
Layer bearer_token_layer(std::string expected, Response refusal);

}  // namespace kiv::http

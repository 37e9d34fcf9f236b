#pragma once
// The bearer token of a request's Authorization header, for the session check and the live channel.

#include <optional>
#include <string>

#include "http/headers.hpp"

namespace kiv::server {

// The first Authorization value, made only of visible ASCII and tabs, split at its first blank: the
// scheme must be "bearer" in any letter case, and the rest, trimmed of blanks and tabs, is the token.
// Anything else, an empty token or no header gives none.
std::optional<std::string> extract_bearer_token(const http::Headers& headers);

}  // namespace kiv::server

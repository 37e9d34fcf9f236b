#pragma once
// The bearer-session check of every guarded centre route and of the live channel.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string_view>

#include "http/request.hpp"
#include "kiv-store/identity.hpp"
#include "kiv-store/outcome.hpp"
#include "server/error.hpp"
#include "server/state.hpp"

namespace kiv::server {

// The answers of a missing bearer token (401 "missing or malformed bearer token") and of a token that
// no live session has (401 "session is invalid, expired or revoked").
CentreApiError missing_bearer();
CentreApiError invalid_session();

// The hash of the request's bearer token; none when it has no usable one. Only the hash is kept.
std::optional<store::TokenHash> bearer_token_hash(const http::Request& req);

// The session a token stands for, looked up afresh by its hash: invalid_session() when there is none,
// 500 "storage failure" on a database error. The token is never logged nor put into an answer.
boost::asio::awaitable<std::expected<store::AuthSession, CentreApiError>> authenticate_token(
    const CentreState& state, std::string_view token);

// The caller of a guarded route: the Authorization bearer token (missing_bearer() when there is none
// usable), then authenticate_token.
boost::asio::awaitable<std::expected<store::AuthSession, CentreApiError>> authenticate(
    const CentreState& state, const http::Request& req);

// The session a token's hash stands for, looked up afresh: NoSession when no live session has it, a
// store error when the database failed (never taken for a revocation).
boost::asio::awaitable<store::Outcome<store::AuthSession>> find_session(const CentreState& state,
                                                                        store::TokenHash hash);

}  // namespace kiv::server

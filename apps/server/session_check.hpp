#pragma once
// The bearer-session check of every guarded centre route, and the audit log the routes write to.

#include <expected>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "json/value.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-store/identity.hpp"
#include "server/error.hpp"
#include "server/state.hpp"

namespace kiv::server {

// The session a token stands for, looked up afresh by its hash: 401 "unauthorized" "session is
// invalid, expired or revoked" when there is none, 500 "storage failure" on a database error. The
// token is never logged nor put into an answer.
boost::asio::awaitable<std::expected<store::AuthSession, CentreApiError>> authenticate_token(const CentreState& state,
                                                                                            std::string_view token);

// The caller of a guarded route: the Authorization bearer token (401 "missing or malformed bearer
// token" when there is none usable), then authenticate_token.
boost::asio::awaitable<std::expected<store::AuthSession, CentreApiError>> authenticate(const CentreState& state,
                                                                                      const http::Request& req);

// Appends an audit row; a failure is logged as the warning "audit write failed" and otherwise ignored.
boost::asio::awaitable<void> write_audit_log(const CentreState& state, std::optional<core::Uuid> user_id,
                                             std::optional<core::Uuid> device_id, std::string_view action,
                                             json::Value detail);

}  // namespace kiv::server

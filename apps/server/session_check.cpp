#include "server/session_check.hpp"

// g++ 12 reports the frame deallocation of some Asio coroutines as mismatched (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <string>

#include "kiv-identity/token.hpp"
#include "kiv-store/auth.hpp"
#include "kiv-store/run.hpp"
#include "log/log.hpp"
#include "http/bearer.hpp"

namespace kiv::server {

namespace asio = boost::asio;

asio::awaitable<std::expected<store::AuthSession, CentreApiError>> authenticate_token(const CentreState& state,
                                                                                     std::string_view token) {
  auto hash = identity::hash_session_token(token);
  store::TokenHash digest{};
  std::copy(hash.begin(), hash.end(), digest.begin());
  auto found = co_await store::run(*state.db, [digest](pqxx::connection& c) {
    return store::find_session_by_token_hash(c, digest);
  });
  if (!found) co_return std::unexpected(CentreApiError::from_store_error(found.error()));
  if (!*found)
    co_return std::unexpected(CentreApiError::make(401, "unauthorized", "session is invalid, expired or revoked"));
  co_return std::move(**found);
}

asio::awaitable<std::expected<store::AuthSession, CentreApiError>> authenticate(const CentreState& state,
                                                                               const http::Request& req) {
  auto token = http::bearer_token(req.headers, http::BearerScheme::any_case);
  if (!token) co_return std::unexpected(CentreApiError::make(401, "unauthorized", "missing or malformed bearer token"));
  co_return co_await authenticate_token(state, *token);
}

asio::awaitable<void> write_audit_log(const CentreState& state, std::optional<core::Uuid> user_id,
                                      std::optional<core::Uuid> device_id, std::string_view action,
                                      json::Value detail) {
  std::string text(action);
  auto written = co_await store::run(*state.db, [&](pqxx::connection& c) {
    return store::insert_audit_log(c, user_id, device_id, text, detail);
  });
  if (!written) log::get("kiv-server")->warn("audit write failed error={} action={}", written.error().text(), text);
}

}  // namespace kiv::server

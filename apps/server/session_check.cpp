/*
 * Turns a bearer token into a live session by way of its hash. Requests and bare tokens meet in
 * authenticate_hash, which maps the outcome of find_session to an API error. Callers that want the
 * raw outcome use find_session directly, and those that look the hash up themselves stop at
 * bearer_token_hash.
 */
#include "server/session_check.hpp"

#include "http/bearer.hpp"
#include "kiv-identity/token.hpp"
#include "kiv-store/run.hpp"

namespace kiv::server {

namespace asio = boost::asio;

namespace {

asio::awaitable<std::expected<store::AuthSession, CentreApiError>> authenticate_hash(const CentreState& state,
                                                                                     store::TokenHash hash) {
  // NoSession becomes a 401, any other failure keeps its store error, so a database outage does
  // not read as an invalid session.
  auto found = co_await find_session(state, hash);
  if (!found)
    co_return std::unexpected(found.error().no_session()
                                  ? invalid_session()
                                  : CentreApiError::from_store_error(*found.error().store_error()));
  co_return std::move(*found);
}

}  // namespace

CentreApiError missing_bearer() {
  return CentreApiError::make(core::Kind::Unauthorized, "missing or malformed bearer token");
}

CentreApiError invalid_session() {
  return CentreApiError::make(core::Kind::Unauthorized, "session is invalid, expired or revoked");
}

std::optional<store::TokenHash> bearer_token_hash(const http::Request& req) {
  auto token = http::bearer_token(req.headers, http::BearerScheme::any_case);
  if (!token) return std::nullopt;
  return identity::hash_session_token(*token);
}

asio::awaitable<std::expected<store::AuthSession, CentreApiError>> authenticate_token(
    const CentreState& state, std::string_view token) {
  // An asio awaitable starts only when awaited, so the text behind token must last until then;
  // after this line only the hash is used.
  const auto hash = identity::hash_session_token(token);
  co_return co_await authenticate_hash(state, hash);
}

asio::awaitable<std::expected<store::AuthSession, CentreApiError>> authenticate(const CentreState& state,
                                                                                const http::Request& req) {
  auto hash = bearer_token_hash(req);
  if (!hash) co_return std::unexpected(missing_bearer());
  co_return co_await authenticate_hash(state, *hash);
}

asio::awaitable<store::Outcome<store::AuthSession>> find_session(const CentreState& state,
                                                                 store::TokenHash hash) {
  // The lambda refers to the hash parameter, a copy held in this coroutine's frame until the read
  // is done.
  auto found = co_await store::read(
      *state.db, [&hash](pqxx::transaction_base& tx) { return store::find_session_by_token_hash(tx, hash); });
  if (!found) co_return std::unexpected(std::move(found.error()));
  // The read succeeded but matched no session: the empty optional becomes a NoSession failure, so
  // callers have one error path to check.
  if (!*found) co_return std::unexpected(store::Failure(store::NoSession{}));
  co_return std::move(**found);
}

}  // namespace kiv::server

#include "server/session_check.hpp"

// g++ 12 reports the frame deallocation of some Asio coroutines as mismatched (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <string>

#include "kiv-identity/token.hpp"
#include "kiv-store/run.hpp"
#include "server/bearer.hpp"

namespace kiv::server {

namespace asio = boost::asio;

namespace {

asio::awaitable<store::StoreResult<std::optional<store::AuthSession>>> find_session(
    const CentreState& state, const store::TokenHash& hash) {
  co_return co_await store::read(
      *state.db, [&hash](pqxx::transaction_base& tx) { return store::find_session_by_token_hash(tx, hash); });
}

}  // namespace

asio::awaitable<std::expected<store::AuthSession, CentreApiError>> authenticate_token(
    const CentreState& state, std::string_view token) {
  auto hash = identity::hash_session_token(token);
  store::TokenHash digest{};
  std::copy(hash.begin(), hash.end(), digest.begin());
  auto found = co_await find_session(state, digest);
  if (!found) co_return std::unexpected(CentreApiError::from_store_error(found.error()));
  if (!*found)
    co_return std::unexpected(
        CentreApiError::make(401, "unauthorized", "session is invalid, expired or revoked"));
  co_return std::move(**found);
}

asio::awaitable<std::expected<store::AuthSession, CentreApiError>> authenticate(const CentreState& state,
                                                                                const http::Request& req) {
  auto token = extract_bearer_token(req.headers);
  if (!token)
    co_return std::unexpected(CentreApiError::make(401, "unauthorized", "missing or malformed bearer token"));
  co_return co_await authenticate_token(state, *token);
}

asio::awaitable<std::pair<Recheck, store::StoreError>> recheck_session(const CentreState& state,
                                                                       const store::AuthSession& session) {
  const auto hash = session.token_hash;
  auto found = co_await find_session(state, hash);
  if (!found) co_return std::pair{Recheck::Failed, std::move(found.error())};
  co_return std::pair{found->has_value() ? Recheck::Valid : Recheck::Revoked, store::StoreError{}};
}

}  // namespace kiv::server

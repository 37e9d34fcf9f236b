#pragma once
// The shapes of the centre's route handlers. The router reads a route's inputs before its handler runs
// (the JSON body or the query, answering the framework's refusal itself, then the bearer session), so a
// handler gets them decoded, makes one store call and maps its result to the answer. The push and the
// pull, the busiest routes, get the bearer token's hash instead and make their session check part of
// their one store call (store::run_for_session), answered as the session check answers.

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "kiv-core/error.hpp"
#include "kiv-store/error.hpp"
#include "kiv-store/identity.hpp"
#include "server/state.hpp"

namespace kiv::server {

using Answer = boost::asio::awaitable<http::Response>;
using Session = store::AuthSession;

// The hash of a request's bearer token, not yet looked up.
struct Bearer {
  store::TokenHash hash{};
};

// The answers of failures: a store error of the identity, device, control and voice routes (logged,
// 500 "internal_error" "storage failure" for a database error), one of the sync routes (as the shared
// error value), and a shared error value.
http::Response store_failure(const store::StoreError& error);
http::Response sync_failure(const store::StoreError& error);
http::Response kind_failure(const core::ErrorKind& error);
// The answer of a token that no live session has, as the session check gives it.
http::Response session_refusal();

}  // namespace kiv::server

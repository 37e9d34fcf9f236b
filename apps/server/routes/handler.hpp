#pragma once
// The shapes of the centre's route handlers. The router reads a route's inputs before its handler runs
// (the JSON body or the query, answering the framework's refusal itself, then the bearer session), so a
// handler gets them decoded, makes one store call and answers its outcome. The push and the pull, the
// busiest routes, get the bearer token's hash instead and make their session check part of their one
// store call, whose NoSession is answered as the session check answers.

#include <boost/asio/awaitable.hpp>
#include <type_traits>
#include <utility>

#include "http/request.hpp"
#include "http/response.hpp"
#include "json/api.hpp"
#include "kiv-store/identity.hpp"
#include "kiv-store/outcome.hpp"
#include "server/state.hpp"

namespace kiv::server {

using Answer = boost::asio::awaitable<http::Response>;
using Session = store::AuthSession;

// The hash of a request's bearer token, not yet looked up.
struct Bearer {
  store::TokenHash hash{};
};

// The answer of a failed store call: a store error as the store's (logged; 500 "internal_error"
// "storage failure" for a database error), a refusal by its kind (the sync engine's database failures
// among them), no live session as the session check answers it (401).
http::Response failure_answer(const store::Failure& failure);

// The answer of a store call: the record that `reply` makes of its value, as 200 JSON, or its failure.
template <class T, class Reply>
http::Response answer(store::Outcome<T> out, Reply&& reply) {
  if (!out) return failure_answer(out.error());
  if constexpr (std::is_void_v<T>) {
    return http::Response::json(json::to_text(reply()));
  } else {
    return http::Response::json(json::to_text(reply(std::move(*out))));
  }
}

}  // namespace kiv::server

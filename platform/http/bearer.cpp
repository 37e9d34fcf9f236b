/*
 * Extracts the bearer token from a request's headers and builds a layer on it that either passes
 * the request on or answers with a fixed reply.
 */
#include "http/bearer.hpp"

#include <algorithm>
#include <memory>

#include "http/secrets.hpp"
#include "http/token.hpp"

namespace kiv::http {

std::optional<std::string> bearer_token(const Headers& headers, BearerScheme scheme) {
  auto value = headers.get("Authorization");
  if (!value) return std::nullopt;
  std::string_view v = *value;
  if (!std::all_of(v.begin(), v.end(), [](char c) { return (c >= 0x20 && c <= 0x7e) || c == '\t'; })) {
    return std::nullopt;
  }
  constexpr std::string_view kScheme = "Bearer";
  // The size test guards the index: a bare "Bearer" has 6 characters, so there is no character at
  // position 6.
  if (v.size() <= kScheme.size() || v[kScheme.size()] != ' ') return std::nullopt;
  auto word = v.substr(0, kScheme.size());
  if (scheme == BearerScheme::exact ? word != kScheme : !iequals(word, kScheme)) return std::nullopt;
  auto token = trim_blanks(v.substr(kScheme.size() + 1));
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

bool bearer_token_matches(const Request& req, std::string_view expected) {
  auto token = bearer_token(req.headers, BearerScheme::exact);
  return token && secrets_equal(*token, expected);
}

Layer bearer_token_layer(std::string expected, Response refusal) {
  // Expected token and refusal sit in one constant pair, which copies of the returned function
  // share instead of duplicating.
  auto state =
      std::make_shared<const std::pair<std::string, Response>>(std::move(expected), std::move(refusal));
  return [state](Request& req, const Handler& next) -> boost::asio::awaitable<Response> {
    if (!bearer_token_matches(req, state->first)) co_return state->second;
    co_return co_await next(req);
  };
}

}  // namespace kiv::http

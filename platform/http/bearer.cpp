#include "http/bearer.hpp"

#include <memory>

namespace kiv::http {

bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

bool bearer_token_matches(const Request& req, std::string_view expected) {
  auto value = req.headers.get("Authorization");
  if (!value) return false;
  for (char c : *value) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return false;
  }
  constexpr std::string_view scheme = "Bearer ";
  if (value->substr(0, scheme.size()) != scheme) return false;
  auto token = value->substr(scheme.size());
  while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
  if (token.empty()) return false;
  return constant_time_equals(token, expected);
}

Layer bearer_token_layer(std::string expected, Response refusal) {
  auto state =
      std::make_shared<const std::pair<std::string, Response>>(std::move(expected), std::move(refusal));
  return [state](Request& req, const Handler& next) -> boost::asio::awaitable<Response> {
    if (!bearer_token_matches(req, state->first)) co_return state->second;
    co_return co_await next(req);
  };
}

}  // namespace kiv::http

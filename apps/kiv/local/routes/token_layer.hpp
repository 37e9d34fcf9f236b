#pragma once
// The bearer-token check of every "/v1/" route, and the health route that needs no token.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "http/response.hpp"
#include "http/router.hpp"
#include "json/api.hpp"
#include "kiv-core/version.hpp"

namespace kiv::local {

inline constexpr std::string_view kInvalidToken = "invalid local service token";

// Admits a request whose first Authorization header is "Bearer " and the token (blanks and tabs around
// it trimmed, compared in constant time); every other request gets 401 {"error": kInvalidToken}
// before its query or body is read. Nothing about the token is logged.
http::Layer require_local_token(std::string expected);

// {"service":"kiv-local","status":"ok","version":"0.1.0"}
struct HealthAnswer {
  std::string service = "kiv-local";
  std::string status = "ok";
  std::string version = std::string(core::kVersion);
};

constexpr auto describe(json::tag<HealthAnswer>) {
  using H = HealthAnswer;
  return json::record<H>("HealthAnswer", json::required("service", &H::service),
                         json::required("status", &H::status), json::required("version", &H::version));
}

// GET /health: always 200 with the health answer; touches no state.
boost::asio::awaitable<http::Response> report_health();

}  // namespace kiv::local

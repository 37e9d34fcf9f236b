#pragma once
// The service's way to the centre, as the core uses it. The real client comes with the sync
// subsystem; until then unavailable_centre() stands in and every change stays queued.

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "kiv-core/error.hpp"
#include "kiv-sync/bodies.hpp"

namespace kiv::local {

class CentreClient {
 public:
  virtual ~CentreClient() = default;
  // Sends one batch to the centre's push route with the session token; the centre's answer, or why
  // it could not be had ("server unreachable", "HTTP {}: {}", "unexpected response body: {}").
  virtual boost::asio::awaitable<core::Result<sync::PushResponse>> push(std::string_view token,
                                                                        sync::PushRequest batch) = 0;
};

class CentreLink {
 public:
  virtual ~CentreLink() = default;
  // A client for the centre at `server`; an unusable address fails.
  virtual core::Result<std::shared_ptr<CentreClient>> client(std::string_view server) const = 0;
};

// Refuses an address without "http://" or "https://" ("server URL must start with http:// or
// https://") and fails every other with "could not build the HTTP client".
std::shared_ptr<const CentreLink> unavailable_centre();

}  // namespace kiv::local

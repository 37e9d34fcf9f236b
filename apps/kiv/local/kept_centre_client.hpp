#pragma once
// The service's one client of the centre: built for the server of session.json at its first use and
// again only when that server (or the way to the centre) changes. Every push, sync and watch session
// takes it, so the connections it keeps serve the next operation instead of piling up.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "centre/link.hpp"
#include "kiv-core/error.hpp"

namespace kiv::local {

class KeptCentreClient {
 public:
  // The client for `server` through `link`; a client that cannot be built is not kept.
  core::Result<std::shared_ptr<centre::CentreApi>> client(
      const std::shared_ptr<const centre::CentreLink>& link, std::string_view server);

 private:
  std::mutex mutex_;
  std::shared_ptr<const centre::CentreLink> link_;
  std::string server_;
  std::shared_ptr<centre::CentreApi> client_;
};

}  // namespace kiv::local

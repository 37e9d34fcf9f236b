#pragma once
// The service's one Centre: built for the server of session.json at its first use and
// again only when that server (or the way to the centre) changes. Every push, sync and watch session
// takes it, and once the service names its home executor every call to the centre runs there: the
// connections the client keeps belong to one io_context, so each operation finds those the last one
// left, whichever thread asked, and they do not pile up.

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "centre_client/link.hpp"
#include "kiv-core/error.hpp"

namespace kiv::local {

class KeptCentre {
 public:
  // The client for `server` through `link`; a client that cannot be built is not kept.
  core::Result<std::shared_ptr<centre_client::Centre>> at(
      const std::shared_ptr<const centre_client::CentreSource>& link, std::string_view server);

  // Where the calls of clients built from now on run; without one, on the caller's executor.
  void run_on(boost::asio::any_io_executor executor);

 private:
  std::mutex mutex_;
  std::optional<boost::asio::any_io_executor> home_;
  std::shared_ptr<const centre_client::CentreSource> link_;
  std::string server_;
  std::shared_ptr<centre_client::Centre> client_;
};

}  // namespace kiv::local

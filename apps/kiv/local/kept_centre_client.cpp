/*
 * Compares link and server under the mutex, so concurrent callers share one client.
 */
#include "local/kept_centre_client.hpp"

namespace kiv::local {

core::Result<std::shared_ptr<centre::CentreApi>> KeptCentreClient::client(
    const std::shared_ptr<const centre::CentreLink>& link, std::string_view server) {
  std::shared_ptr<centre::CentreApi> replaced;  // dropped after the lock
  std::lock_guard lock(mutex_);
  if (client_ && link_ == link && server_ == server) return client_;
  auto built = link->client(server);
  if (!built) return core::fail(std::move(built.error()));
  // The fields change only after a build succeeds, so a failure leaves the previous client under
  // its own link and server.
  replaced = std::move(client_);
  link_ = link;
  server_ = std::string(server);
  client_ = std::move(*built);
  return client_;
}

}  // namespace kiv::local

/*
 * Hands out one shared client and rebuilds it when the link or server differs from the held one's.
 */
#include "local/base/kept_centre_client.hpp"

namespace kiv::local {

core::Result<std::shared_ptr<centre_client::Centre>> KeptCentre::at(
    const std::shared_ptr<const centre_client::CentreSource>& link, std::string_view server) {
  std::shared_ptr<centre_client::Centre> replaced;  // dropped after the lock
  std::lock_guard lock(mutex_);
  if (client_ && link_ == link && server_ == server) return client_;
  auto built = link->at(server, home_);
  // A failed build changes no member, so the earlier client stays held.
  if (!built) return core::fail(std::move(built.error()));
  replaced = std::move(client_);
  link_ = link;
  server_ = std::string(server);
  client_ = std::move(*built);
  return client_;
}

void KeptCentre::run_on(boost::asio::any_io_executor executor) {
  std::lock_guard lock(mutex_);
  home_ = std::move(executor);
  // Without this, at() would keep returning the client built for the earlier executor.
  client_.reset();
}

}  // namespace kiv::local

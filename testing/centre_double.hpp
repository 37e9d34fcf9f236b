#pragma once
// A centre of the test's own behind the service's road to the centre (centre_client/link.hpp): it is its own
// source, answers what the test overrides and fails every other call with "this centre does not …".
// Its calls run where they are awaited, whatever executor the service names.

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "centre_client/link.hpp"

namespace kiv::testing {

struct CentreDouble : centre_client::CentreSource, centre_client::Centre {
  // The centre the service gets for `server`.
  virtual core::Result<std::shared_ptr<centre_client::Centre>> at(std::string_view server) const = 0;
  core::Result<std::shared_ptr<centre_client::Centre>> at(
      std::string_view server, std::optional<boost::asio::any_io_executor>) const final {
    return at(server);
  }

  boost::asio::awaitable<core::Result<sync::PullResponse>> pull(std::string_view, std::int64_t,
                                                                std::uint32_t) override {
    co_return core::fail(core::Error("this centre does not serve its log"));
  }
  boost::asio::awaitable<core::Result<sync::SyncStateResponse>> sync_state(std::string_view) override {
    co_return core::fail(core::Error("this centre reports no sync state"));
  }
  boost::asio::awaitable<core::Result<sync::DeviceListResponse>> devices(std::string_view) override {
    co_return core::fail(core::Error("this centre does not list devices"));
  }
  boost::asio::awaitable<core::Result<sync::ControlStateResponse>> control(std::string_view) override {
    co_return core::fail(core::Error("this centre has no emergency stop"));
  }
  boost::asio::awaitable<core::Result<sync::ControlStateResponse>> stop(std::string_view, sync::StopScope,
                                                                        std::optional<std::string>) override {
    co_return core::fail(core::Error("this centre has no emergency stop"));
  }
  boost::asio::awaitable<core::Result<sync::ControlStateResponse>> clear_stop(std::string_view) override {
    co_return core::fail(core::Error("this centre has no emergency stop"));
  }
  boost::asio::awaitable<core::Result<sync::VoiceSessionGrant>> voice_session(std::string_view) override {
    co_return core::fail(core::Error("this centre grants no voice sessions"));
  }
  boost::asio::awaitable<core::Result<http::WsClient>> open_live(std::string_view) override {
    co_return core::fail(core::Error("this centre has no live channel"));
  }
};

// Where no centre may be reached and every change stays queued: refuses an address without "http://"
// or "https://" ("server URL must start with http:// or https://") and fails every other with "could
// not build the HTTP client".
inline std::shared_ptr<const centre_client::CentreSource> unavailable_centres() {
  struct Unavailable final : centre_client::CentreSource {
    core::Result<std::shared_ptr<centre_client::Centre>> at(
        std::string_view server, std::optional<boost::asio::any_io_executor>) const override {
      if (!server.starts_with("http://") && !server.starts_with("https://")) {
        return core::fail(core::Error("server URL must start with http:// or https://"));
      }
      return core::fail(
          core::Error("this build has no centre client").context("could not build the HTTP client"));
    }
  };
  static const auto link = std::make_shared<const Unavailable>();
  return link;
}

}  // namespace kiv::testing

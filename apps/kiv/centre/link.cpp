/*
 * Provides centres behind the Centre and CentreSource interfaces. The defaults defined for Centre
 * only return an error, so an implementation overrides the operations it supports. The network
 * source builds a CentreClient for an address and wraps it in a Centre whose methods forward to
 * the free client functions, while the unavailable source answers every address with an error.
 * Both sources are handed out as shared pointers to const.
 */
#include "centre/link.hpp"

#include "centre/client.hpp"

namespace kiv::centre {

namespace asio = boost::asio;

// The defaults are coroutines like the overrides, so calling one does not fail by itself: the
// error arrives when the result is awaited. The unnamed parameters are ignored.
asio::awaitable<core::Result<sync::PullResponse>> Centre::pull(std::string_view, std::int64_t,
                                                               std::uint32_t) {
  co_return core::fail(core::Error("this centre does not serve its log"));
}

asio::awaitable<core::Result<sync::SyncStateResponse>> Centre::sync_state(std::string_view) {
  co_return core::fail(core::Error("this centre reports no sync state"));
}

asio::awaitable<core::Result<sync::DeviceListResponse>> Centre::devices(std::string_view) {
  co_return core::fail(core::Error("this centre does not list devices"));
}

// control, stop and clear_stop give the same message, so a centre without an emergency stop
// answers all three alike.
asio::awaitable<core::Result<sync::ControlStateResponse>> Centre::control(std::string_view) {
  co_return core::fail(core::Error("this centre has no emergency stop"));
}

asio::awaitable<core::Result<sync::ControlStateResponse>> Centre::stop(std::string_view, sync::StopScope,
                                                                       std::optional<std::string>) {
  co_return core::fail(core::Error("this centre has no emergency stop"));
}

asio::awaitable<core::Result<sync::ControlStateResponse>> Centre::clear_stop(std::string_view) {
  co_return core::fail(core::Error("this centre has no emergency stop"));
}

asio::awaitable<core::Result<sync::VoiceSessionGrant>> Centre::voice_session(std::string_view) {
  co_return core::fail(core::Error("this centre grants no voice sessions"));
}

asio::awaitable<core::Result<http::WsClient>> Centre::open_live(std::string_view) {
  co_return core::fail(core::Error("this centre has no live channel"));
}

namespace {

class UnavailableCentres final : public CentreSource {
 public:
  core::Result<std::shared_ptr<Centre>> at(std::string_view server) const override {
    // A wrong scheme is reported first, in the same words centre_client uses, so a mistyped
    // address is not mistaken for the lack of a client.
    if (!server.starts_with("http://") && !server.starts_with("https://")) {
      return core::fail(core::Error("server URL must start with http:// or https://"));
    }
    return core::fail(
        core::Error("this build has no centre client").context("could not build the HTTP client"));
  }
};

// Adapts one CentreClient to the Centre interface. The coroutines reach client_ through this, so
// the object must live until an awaited call has ended. An asio::awaitable starts only when
// awaited, and the token is copied into a string only then, so the text behind the view must still
// be valid at that moment.
class NetworkCentre final : public Centre {
 public:
  explicit NetworkCentre(CentreClient client) : client_(std::move(client)) {}

  asio::awaitable<PushResult> push(std::string_view token, sync::PushRequest batch) override {
    co_return co_await centre::push_events(client_, std::string(token), std::move(batch));
  }
  asio::awaitable<core::Result<sync::PullResponse>> pull(std::string_view token, std::int64_t since,
                                                         std::uint32_t limit) override {
    co_return co_await centre::pull_page(client_, std::string(token), since, limit);
  }
  asio::awaitable<core::Result<sync::SyncStateResponse>> sync_state(std::string_view token) override {
    // The centre:: qualifier is needed: inside the class a bare sync_state would find this member,
    // which hides the free function. The same holds for clear_stop below.
    co_return co_await centre::sync_state(client_, std::string(token));
  }
  asio::awaitable<core::Result<sync::DeviceListResponse>> devices(std::string_view token) override {
    co_return co_await centre::list_devices(client_, std::string(token));
  }
  asio::awaitable<core::Result<sync::ControlStateResponse>> control(std::string_view token) override {
    co_return co_await centre::control_state(client_, std::string(token));
  }
  asio::awaitable<core::Result<sync::ControlStateResponse>> stop(std::string_view token,
                                                                 sync::StopScope scope,
                                                                 std::optional<std::string> reason) override {
    co_return co_await centre::send_stop_request(client_, std::string(token), scope, std::move(reason));
  }
  asio::awaitable<core::Result<sync::ControlStateResponse>> clear_stop(std::string_view token) override {
    co_return co_await centre::clear_stop(client_, std::string(token));
  }
  asio::awaitable<core::Result<sync::VoiceSessionGrant>> voice_session(std::string_view token) override {
    co_return co_await centre::request_voice_session(client_, std::string(token));
  }
  asio::awaitable<core::Result<http::WsClient>> open_live(std::string_view token) override {
    co_return co_await centre::open_live_channel(client_, std::string(token));
  }

 private:
  CentreClient client_;
};

class NetworkCentres final : public CentreSource {
 public:
  NetworkCentres(std::string user_agent, http::TlsOptions tls)
      : user_agent_(std::move(user_agent)), tls_(std::move(tls)) {}

  core::Result<std::shared_ptr<Centre>> at(std::string_view server) const override {
    // tls_ is copied into the by-value parameter and stays intact, so one source can build clients
    // for several servers.
    auto built = centre::centre_client(server, user_agent_, tls_);
    if (!built) return core::fail(std::move(built.error()));
    // Nothing is cached: a second call for the same server yields a separate client and centre.
    return std::shared_ptr<Centre>(std::make_shared<NetworkCentre>(std::move(*built)));
  }

 private:
  std::string user_agent_;
  http::TlsOptions tls_;
};

}  // namespace

std::shared_ptr<const CentreSource> unavailable_centres() {
  // The source has no state, so one instance serves all callers; the language guarantees that a
  // local static is initialised once even when several threads arrive together.
  static const auto link = std::make_shared<const UnavailableCentres>();
  return link;
}

std::shared_ptr<const CentreSource> network_centres(std::string user_agent, http::TlsOptions tls) {
  return std::make_shared<const NetworkCentres>(std::move(user_agent), std::move(tls));
}

}  // namespace kiv::centre

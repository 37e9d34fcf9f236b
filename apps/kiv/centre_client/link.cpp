/*
 * Carries each Centre call over to the matching free function of client.hpp, through one template
 * that picks the executor it runs on. at() checks the address and builds the client, and the
 * NetworkCentre it returns keeps that client for all its calls. With a home executor the request
 * is spawned there on its own copy of the client; without one it runs inside the awaiting
 * coroutine. Errors from the operations pass through unchanged.
 */
#include "centre_client/link.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>

#include "centre_client/client.hpp"

namespace kiv::centre_client {

namespace asio = boost::asio;

namespace {

class NetworkCentre final : public Centre {
 public:
  NetworkCentre(CentreClient client, std::optional<asio::any_io_executor> home)
      : client_(std::move(client)), home_(std::move(home)) {}

  // An awaitable does nothing until it is awaited, so the text behind `token` must live until
  // then; from that point the string made here carries it. The same holds for the other methods.
  asio::awaitable<PushResult> push(std::string_view token, sync::PushRequest batch) override {
    co_return co_await call(&centre_client::push_events, std::string(token), std::move(batch));
  }
  asio::awaitable<core::Result<sync::PullResponse>> pull(std::string_view token, std::int64_t since,
                                                         std::uint32_t limit) override {
    co_return co_await call(&centre_client::pull_page, std::string(token), since, limit);
  }
  asio::awaitable<core::Result<sync::SyncStateResponse>> sync_state(std::string_view token) override {
    co_return co_await call(&centre_client::sync_state, std::string(token));
  }
  asio::awaitable<core::Result<sync::DeviceListResponse>> devices(std::string_view token) override {
    co_return co_await call(&centre_client::list_devices, std::string(token));
  }
  asio::awaitable<core::Result<sync::ControlStateResponse>> control(std::string_view token) override {
    co_return co_await call(&centre_client::control_state, std::string(token));
  }
  asio::awaitable<core::Result<sync::ControlStateResponse>> stop(std::string_view token,
                                                                 sync::StopScope scope,
                                                                 std::optional<std::string> reason) override {
    co_return co_await call(&centre_client::send_stop_request, std::string(token), scope, std::move(reason));
  }
  asio::awaitable<core::Result<sync::ControlStateResponse>> clear_stop(std::string_view token) override {
    co_return co_await call(&centre_client::clear_stop, std::string(token));
  }
  asio::awaitable<core::Result<sync::VoiceSessionGrant>> voice_session(std::string_view token) override {
    co_return co_await call(&centre_client::request_voice_session, std::string(token));
  }
  asio::awaitable<core::Result<http::WsClient>> open_live(std::string_view token) override {
    co_return co_await call(&centre_client::open_live_channel, std::string(token));
  }

 private:
  // Taking the operation as a function pointer lets T and Params be deduced from it alone;
  // type_identity_t in call() keeps the arguments out of deduction, so they simply convert to the
  // parameter types.
  template <class T, class... Params>
  using Operation = asio::awaitable<T> (*)(const CentreClient&, Params...);

  // The operation on the home executor when there is one, else where it is awaited. The coroutine that
  // runs there owns its copy of the client and the arguments.
  template <class T, class... Params>
  asio::awaitable<T> call(Operation<T, Params...> operation, std::type_identity_t<Params>... args) {
    // The operation borrows client_ by reference here, so this object must outlive the await.
    if (!home_) co_return co_await operation(client_, std::move(args)...);
    // The caller resumes on its own executor once the spawned coroutine ends, and an exception
    // thrown in it is rethrown here.
    auto out = co_await asio::co_spawn(*home_, owned<T, Params...>(operation, client_, std::move(args)...),
                                       asio::use_awaitable);
    // owned() fills the optional on each normal return, so there is a value to move out.
    co_return std::move(*out);
  }
  // co_spawn wants a result it can make empty; a live channel cannot be.
  template <class T, class... Params>
  static asio::awaitable<std::optional<T>> owned(Operation<T, Params...> operation, CentreClient client,
                                                 Params... args) {
    co_return co_await operation(client, std::move(args)...);
  }

  CentreClient client_;
  // Empty means that each call runs where it is awaited.
  std::optional<asio::any_io_executor> home_;
};

class NetworkCentres final : public CentreSource {
 public:
  NetworkCentres(std::string user_agent, http::TlsOptions tls)
      : user_agent_(std::move(user_agent)), tls_(std::move(tls)) {}

  // Each call builds a new client and Centre; nothing is cached here, so a caller who wants kept
  // connections must hold on to the result.
  core::Result<std::shared_ptr<Centre>> at(std::string_view server,
                                           std::optional<asio::any_io_executor> home) const override {
    auto built = centre_client::centre_client(server, user_agent_, tls_);
    if (!built) return core::fail(std::move(built.error()));
    return std::shared_ptr<Centre>(std::make_shared<NetworkCentre>(std::move(*built), std::move(home)));
  }

 private:
  std::string user_agent_;
  http::TlsOptions tls_;
};

}  // namespace

std::shared_ptr<const CentreSource> network_centres(std::string user_agent, http::TlsOptions tls) {
  return std::make_shared<const NetworkCentres>(std::move(user_agent), std::move(tls));
}

}  // namespace kiv::centre_client

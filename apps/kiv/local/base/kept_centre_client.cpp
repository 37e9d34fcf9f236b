#include "local/base/kept_centre_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kiv::local {

namespace asio = boost::asio;

namespace {

using Api = std::shared_ptr<centre::Centre>;

// Every call of `inner` on `home`. Each call's arguments are owned by the coroutine that runs there.
class OnHome final : public centre::Centre {
 public:
  OnHome(Api inner, asio::any_io_executor home) : inner_(std::move(inner)), home_(std::move(home)) {}

  asio::awaitable<centre::PushResult> push(std::string_view token, sync::PushRequest batch) override {
    co_return co_await there(push_on(inner_, std::string(token), std::move(batch)));
  }
  asio::awaitable<core::Result<sync::PullResponse>> pull(std::string_view token, std::int64_t since,
                                                         std::uint32_t limit) override {
    co_return co_await there(pull_on(inner_, std::string(token), since, limit));
  }
  asio::awaitable<core::Result<sync::SyncStateResponse>> sync_state(std::string_view token) override {
    co_return co_await there(sync_state_on(inner_, std::string(token)));
  }
  asio::awaitable<core::Result<sync::DeviceListResponse>> devices(std::string_view token) override {
    co_return co_await there(devices_on(inner_, std::string(token)));
  }
  asio::awaitable<core::Result<sync::ControlStateResponse>> control(std::string_view token) override {
    co_return co_await there(control_on(inner_, std::string(token)));
  }
  asio::awaitable<core::Result<sync::ControlStateResponse>> stop(std::string_view token,
                                                                 sync::StopScope scope,
                                                                 std::optional<std::string> reason) override {
    co_return co_await there(stop_on(inner_, std::string(token), scope, std::move(reason)));
  }
  asio::awaitable<core::Result<sync::ControlStateResponse>> clear_stop(std::string_view token) override {
    co_return co_await there(clear_stop_on(inner_, std::string(token)));
  }
  asio::awaitable<core::Result<sync::VoiceSessionGrant>> voice_session(std::string_view token) override {
    co_return co_await there(voice_session_on(inner_, std::string(token)));
  }
  asio::awaitable<core::Result<http::WsClient>> open_live(std::string_view token) override {
    co_return co_await there(open_live_on(inner_, std::string(token)));
  }

 private:
  template <class T>
  asio::awaitable<T> there(asio::awaitable<T> call) {
    auto out = co_await asio::co_spawn(home_, held(std::move(call)), asio::use_awaitable);
    co_return std::move(*out);
  }
  // co_spawn wants a result it can make empty; a live channel cannot be.
  template <class T>
  static asio::awaitable<std::optional<T>> held(asio::awaitable<T> call) {
    co_return co_await std::move(call);
  }

  static asio::awaitable<centre::PushResult> push_on(Api api, std::string token, sync::PushRequest batch) {
    co_return co_await api->push(token, std::move(batch));
  }
  static asio::awaitable<core::Result<sync::PullResponse>> pull_on(Api api, std::string token,
                                                                   std::int64_t since, std::uint32_t limit) {
    co_return co_await api->pull(token, since, limit);
  }
  static asio::awaitable<core::Result<sync::SyncStateResponse>> sync_state_on(Api api, std::string token) {
    co_return co_await api->sync_state(token);
  }
  static asio::awaitable<core::Result<sync::DeviceListResponse>> devices_on(Api api, std::string token) {
    co_return co_await api->devices(token);
  }
  static asio::awaitable<core::Result<sync::ControlStateResponse>> control_on(Api api, std::string token) {
    co_return co_await api->control(token);
  }
  static asio::awaitable<core::Result<sync::ControlStateResponse>> stop_on(
      Api api, std::string token, sync::StopScope scope, std::optional<std::string> reason) {
    co_return co_await api->stop(token, scope, std::move(reason));
  }
  static asio::awaitable<core::Result<sync::ControlStateResponse>> clear_stop_on(Api api, std::string token) {
    co_return co_await api->clear_stop(token);
  }
  static asio::awaitable<core::Result<sync::VoiceSessionGrant>> voice_session_on(Api api, std::string token) {
    co_return co_await api->voice_session(token);
  }
  static asio::awaitable<core::Result<http::WsClient>> open_live_on(Api api, std::string token) {
    co_return co_await api->open_live(token);
  }

  Api inner_;
  asio::any_io_executor home_;
};

}  // namespace

core::Result<std::shared_ptr<centre::Centre>> KeptCentre::at(
    const std::shared_ptr<const centre::CentreSource>& link, std::string_view server) {
  std::shared_ptr<centre::Centre> replaced;  // dropped after the lock
  std::lock_guard lock(mutex_);
  if (client_ && link_ == link && server_ == server) return client_;
  auto built = link->at(server);
  if (!built) return core::fail(std::move(built.error()));
  replaced = std::move(client_);
  link_ = link;
  server_ = std::string(server);
  client_ = home_ ? std::make_shared<OnHome>(std::move(*built), *home_) : std::move(*built);
  return client_;
}

void KeptCentre::run_on(asio::any_io_executor executor) {
  std::lock_guard lock(mutex_);
  home_ = std::move(executor);
  client_.reset();
}

}  // namespace kiv::local

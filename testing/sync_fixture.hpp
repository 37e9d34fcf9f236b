/*
 * Lets a test's blocking thread talk to the centre through coroutine clients. SyncTest starts the
 * centre, inserts users, devices and sessions straight into the database, and sends requests
 * through call(), which hands the work to one shared event loop and waits for the answer. PushHold
 * and JoinReleased serve tests that need a push stopped at a known point: the hook parks it inside
 * the centre while the test thread acts, then releases it.
 */
#pragma once
// An in-process centre over a PostgreSQL database of the test's own, with two devices of the owner and
// one of another user, each holding a live session token, and the clients' event loop.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <future>
#include <thread>

#include "http/client.hpp"
#include "http/ws_client.hpp"
#include "json/api.hpp"
#include "kiv-identity/token.hpp"
#include "kiv-sync/bodies.hpp"
#include "kiv-sync/frames.hpp"
#include "kiv-sync/sync_state.hpp"
#include "testing/in_process_centre.hpp"

namespace kiv::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The clients' own event loop on a thread of its own, so that connections outlive one call.
class ClientLoop {
 public:
  // The guard keeps run() from returning while the loop is idle. The thread is the last member, so
  // it starts once the context and guard exist.
  ClientLoop() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~ClientLoop() {
    guard_.reset();
    // Dropping the guard alone would let run() go on until all pending work had finished; stop()
    // makes it return without waiting for open connections.
    io_.stop();
    thread_.join();
  }
  static ClientLoop& get() {
    static ClientLoop loop;
    return loop;
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// Runs one coroutine to its end on the clients' loop.
template <class T>
inline T run_sync(asio::awaitable<T> work) {
  // Must not be called from the loop's own thread: f.get() blocks, and the loop could then never
  // run the coroutine it waits for.
  std::promise<T> done;
  auto f = done.get_future();
  asio::co_spawn(
      ClientLoop::get().io(),
      [&]() -> asio::awaitable<void> {
        try {
          done.set_value(co_await std::move(work));
        } catch (...) {
          // The detached token discards exceptions, so without this the future would never become
          // ready. f.get() rethrows it to the caller.
          done.set_exception(std::current_exception());
        }
      },
      asio::detached);
  return f.get();
}

// Holds the first push that commits, after its commit and before anything else is done with it, until
// released: the centre's push_committed hook.
class PushHold {
 public:
  std::function<asio::awaitable<void>()> hook() {
    // The hook keeps a bare pointer, so this object must outlive every push that may call it.
    return [this] { return hold(this); };
  }
  bool wait_held() {
    // Polls for about 10 seconds (1000 times 10 ms), then returns false if no push has arrived.
    for (int i = 0; i < 1000 && !held_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return held_;
  }
  void release() { released_ = true; }

 private:
  static asio::awaitable<void> hold(PushHold* self) {
    // The exchange yields true to exactly one caller, even when pushes arrive together; later ones
    // pass straight through.
    if (!self->holding_.exchange(false)) co_return;
    self->held_ = true;
    asio::steady_timer tick(co_await asio::this_coro::executor);
    // Awaiting a timer, rather than sleeping, leaves the executor's thread free for other work
    // while the push is held.
    while (!self->released_) {
      tick.expires_after(std::chrono::milliseconds(1));
      co_await tick.async_wait(asio::use_awaitable);
    }
  }
  std::atomic<bool> holding_{true}, held_{false}, released_{false};
};

// Releases the hold and joins the thread of the held push, however the test ends.
struct JoinReleased {
  std::thread& pusher;
  PushHold& hold;
  // The release must come before the join, since the thread may be waiting for the held push to
  // finish. Declare this after the thread and the hold it refers to, so that it is destroyed
  // first.
  ~JoinReleased() {
    hold.release();
    if (pusher.joinable()) pusher.join();
  }
};

struct Device {
  std::string id;
  std::string user;
  std::string token;
};

class SyncTest : public InProcessCentreTest {
 protected:
  void SetUp() override {
    InProcessCentreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    owner = core::new_id().to_string();
    other = core::new_id().to_string();
    exec("INSERT INTO users (id, display_name, is_owner) VALUES ('" + owner + "', 'Ada', true), ('" + other +
         "', 'Bob', false)");
    laptop = device(owner, 1);
    phone = device(owner, 2);
    stranger = device(other, 3);
  }

  // Adds a device with a session valid for an hour. The number n tells devices apart: 1 gives the
  // name "d1", the fingerprint "sha256:1" and a public key of 32 bytes of 01. It must stay within
  // 0 to 255, as 256 would print as three hex digits and lengthen the key. The database gets only
  // the token's hash; the token itself is in the returned Device.
  Device device(const std::string& user, int n) {
    Device d{core::new_id().to_string(), user,
             "token+/" + std::to_string(n) + "=" + core::new_id().to_string()};
    auto hash = identity::hash_session_token(d.token);
    std::string hex;
    // Padded to two digits, so that byte 10 becomes "0a"; decode() needs an even number of digits.
    for (auto b : hash) hex += fmt::format("{:02x}", b);
    exec(fmt::format(
        "INSERT INTO devices (id, user_id, name, platform, public_key, fingerprint) VALUES ('{}', '{}', "
        "'d{}', 'linux', decode(repeat('{:02x}', 32), 'hex'), 'sha256:{}')",
        d.id, user, n, n, n));
    exec(
        fmt::format("INSERT INTO device_sessions (id, device_id, token_hash, expires_at) VALUES ('{}', '{}', "
                    "decode('{}', 'hex'), now() + interval '1 hour')",
                    core::new_id().to_string(), d.id, hex));
    return d;
  }

  // A null `who` sends the request without credentials. A transport failure marks the test as
  // failed but does not stop it: the caller gets a default response.
  http::ClientResponse call(const std::string& method, const std::string& target, const Device* who,
                            std::string body = {}) {
    auto client = http::Client::create();
    http::ClientRequest req;
    req.method = method;
    req.url = fmt::format("http://127.0.0.1:{}{}", port, target);
    if (who) req.headers.add("Authorization", "Bearer " + who->token);
    if (!body.empty()) req.headers.add("Content-Type", "application/json");
    req.body = std::move(body);
    auto reply = run_sync(client->fetch(std::move(req)));
    EXPECT_TRUE(reply) << reply.error().message;
    return reply ? *reply : http::ClientResponse{};
  }

  // The caller chooses event_id and may repeat it, but each call makes a new entity_id; to resend
  // an identical event, keep the returned value.
  static json::Value message_event(const std::string& event_id, const std::string& conversation,
                                   std::string text) {
    return {{"event_id", event_id},
            {"entity_type", "message"},
            {"entity_id", core::new_id().to_string()},
            {"op", "create"},
            {"hlc_wall_ms", core::now_ms()},
            {"hlc_counter", 0},
            {"payload", {{"conversation_id", conversation}, {"role", "user"}, {"content", std::move(text)}}}};
  }
  // The fixed wall time of 1 ms lies far behind the current time that message_event uses.
  static json::Value task_event() {
    return {{"event_id", core::new_id().to_string()},
            {"entity_type", "task"},
            {"entity_id", core::new_id().to_string()},
            {"op", "create"},
            {"hlc_wall_ms", 1},
            {"hlc_counter", 0},
            {"payload", json::Value::object()}};
  }
  static std::string batch(const std::vector<json::Value>& events) {
    return json::Value{{"events", events}}.dump();
  }

  std::string owner, other;
  Device laptop, phone, stranger;
};

}  // namespace kiv::testing

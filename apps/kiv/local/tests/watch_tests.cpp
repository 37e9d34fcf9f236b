// The live watch over a real WebSocket to a loopback centre of the test's own: what it sends, how it
// ends, and that the session token shows in no error. Also the background loops' first ticks.

#include <gtest/gtest.h>

#include <chrono>

#include "helpers.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-home/session.hpp"
#include "local/loops/background.hpp"
#include "local/sync/watch.hpp"
#include "testing/fake_centre.hpp"
#include "testing/home_files.hpp"
#include "testing/run_until.hpp"

namespace kiv::local {
namespace {

using namespace std::chrono_literals;
using test::must;
using testing::FakeCentre;

// The token holds '+', '/' and '=' on purpose: a query string must carry them percent-encoded, as
// %2B, %2F and %3D, so the target the centre saw proves the encoding.
constexpr std::string_view kToken = "sec+ret/token=";

class Watch : public test::Home {
 protected:
  void SetUp() override {
    Home::SetUp();
    state_.centre = centre_client::network_centres("kiv-service-test/1");
  }
  // The session lasts another hour (3600 seconds), so expiry plays no part in these tests. A later
  // call replaces the saved session, which lets a test swap the server address midway.
  void log_in(const std::string& server) {
    auto when = core::now_utc();
    when.seconds += 3600;
    must(home::save_session(home_, home::Session{server, std::string(kToken), when, std::nullopt}));
  }
  // With no device the identity exists but is not enrolled, which the watch reports differently
  // from a missing identity.
  void enroll(std::optional<core::Uuid> device) { must(testing::save_test_identity(home_, device)); }
  // Runs one session to its end and gives its error as text. The "no error" text matches none of
  // the expectations, so a session that ended in success would fail the test.
  std::string session_error() {
    auto ended = test::run(watch_session(state_));
    return ended ? "no error" : ended.error().joined();
  }
};

// Each step removes one obstacle, so the next error shows the order of the checks: session,
// identity, enrolment, then the URL's scheme.
TEST_F(Watch, EndsBeforeConnectingWithoutASessionOrAnEnrolment) {
  EXPECT_EQ(session_error(), "not logged in; run `kiv login`");
  log_in("http://127.0.0.1:9");
  EXPECT_TRUE(session_error().starts_with("no identity at ")) << session_error();
  enroll(std::nullopt);
  EXPECT_EQ(session_error(), "this device is not enrolled yet; run `kiv enroll`");
  enroll(core::new_id());
  log_in("ws://127.0.0.1:9");
  EXPECT_EQ(session_error(), "server URL must start with http:// or https://");
}

TEST_F(Watch, AFailedConnectionNamesTheChannelWithoutTheToken) {
  enroll(core::new_id());
  // Nothing may listen on this port, or the connection would not fail as the test expects.
  const auto port = testing::closed_port();
  log_in("http://127.0.0.1:" + std::to_string(port) + "/");
  auto error = session_error();
  // The channel's address is built from the server's: http becomes ws, and the trailing slash is
  // not doubled before v1/ws.
  EXPECT_TRUE(error.starts_with("could not connect to ws://127.0.0.1:" + std::to_string(port) + "/v1/ws: "))
      << error;
  // Percent-encoding changes only the token's punctuation, so searching for its plain letters
  // catches both the raw and the encoded form.
  EXPECT_EQ(error.find("token"), std::string::npos) << error;
  EXPECT_EQ(error.find("sec"), std::string::npos) << error;
}

TEST_F(Watch, GreetsPingsAtOnceAndEndsOnAMalformedFrameOrAClose) {
  const auto device = core::new_id();
  enroll(device);
  // The handler captures these by reference. They are declared before the fake centre and so are
  // destroyed after it.
  std::mutex mutex;
  std::vector<std::string> received;
  std::string reply_with;
  FakeCentre fake({}, [&](http::WebSocket& ws) -> boost::asio::awaitable<void> {
    // Nothing is answered until two text frames have come. A client that held its first ping back
    // until the welcome would never get a reply here.
    for (int i = 0; i < 2; ++i) {
      auto m = co_await ws.receive();
      if (m.kind != http::WebSocketMessage::Kind::text) co_return;
      std::lock_guard lock(mutex);
      received.push_back(m.data);
    }
    // The reply is copied out so that the lock is not held across a co_await.
    std::string text;
    {
      std::lock_guard lock(mutex);
      text = reply_with;
    }
    if (text.empty()) {
      (void)co_await ws.close();
    } else {
      (void)co_await ws.send_text(text);
    }
    // Reading on keeps the centre's side open until the client ends the connection; frames that
    // arrive meanwhile are dropped.
    while (true) {
      auto m = co_await ws.receive();
      if (m.kind == http::WebSocketMessage::Kind::closed || m.kind == http::WebSocketMessage::Kind::failed)
        break;
    }
  });
  log_in(fake.url());

  reply_with = R"({"type":"welcome2"})";
  auto error = session_error();
  EXPECT_TRUE(error.starts_with("malformed server frame: unknown variant `welcome2`")) << error;
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], R"({"type":"hello","protocol_version":1,"device_id":")" + device.to_string() +
                               R"(","client_version":"0.1.0"})");
    EXPECT_TRUE(received[1].starts_with(R"({"type":"ping","ts_ms":)")) << received[1];
    // The second session starts with an empty record, and the cleared reply sends the handler down
    // its close branch.
    received.clear();
    reply_with.clear();
  }
  EXPECT_EQ(fake.seen().at(0).target, "/v1/ws?token=sec%2Bret%2Ftoken%3D");

  EXPECT_EQ(session_error(), "server closed the connection");
}

// Runs `loop` on a loop of its own until `done()` holds.
template <class Done>
bool run_until(boost::asio::awaitable<void> loop, Done done) {
  boost::asio::io_context io;
  return testing::run_until(io, std::move(loop), std::move(done));
}

TEST_F(Watch, TheLoopsFirstTicksComeAtOnce) {
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_until(watch_loop(state_), [&] { return state_.snapshot().last_error; }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the first session is not after a retry pause";
  // The watch loop puts "watch: " before its error, while the sync loop below records the same
  // error bare.
  EXPECT_EQ(state_.snapshot().last_error, "watch: not logged in; run `kiv login`");

  // Without this reset the watch loop's error would satisfy the next wait before the sync loop had
  // run.
  state_.set_last_error(std::nullopt);
  ASSERT_TRUE(run_until(sync_loop(state_, 0), [&] { return state_.snapshot().last_error; }));
  EXPECT_EQ(state_.snapshot().last_error, "not logged in; run `kiv login`");
  EXPECT_FALSE(state_.snapshot().last_sync);
}

// The first half gives the timer a pause that ended a second ago; the second half starts with a
// pause that has no end.
TEST_F(Watch, PauseTimerEndsOnlyDuePauses) {
  state_.update_runtime([](RuntimeStatus& s) {
    s.ui.paused = true;
    s.ui.pause_until = core::now_utc();
    s.ui.pause_until->seconds -= 1;
  });
  const auto revision = state_.runtime_snapshot().ui.revision;
  ASSERT_TRUE(run_until(pause_timer_loop(state_), [&] { return !state_.runtime_snapshot().ui.paused; }));
  auto ui = state_.runtime_snapshot().ui;
  EXPECT_FALSE(ui.pause_until);
  EXPECT_EQ(ui.revision, revision + 1);
  EXPECT_EQ(ui.last_intent, "Pause timer elapsed; task view resumed");

  // Paused without an end, the ticks of more than a second change nothing: the pause the test then
  // makes due is the only change the timer makes.
  state_.update_runtime([](RuntimeStatus& s) { s.ui.paused = true; });
  const auto before = state_.runtime_snapshot().ui;
  const auto started = std::chrono::steady_clock::now();
  // The flag lets the polled condition set the end time just once, and keeps the wait from
  // finishing before that has happened.
  bool made_due = false;
  ASSERT_TRUE(run_until(pause_timer_loop(state_), [&] {
    if (!made_due && std::chrono::steady_clock::now() - started >= 1200ms) {
      EXPECT_TRUE(state_.runtime_snapshot().ui.paused);
      EXPECT_EQ(state_.runtime_snapshot().ui.revision, before.revision);
      state_.update_runtime([](RuntimeStatus& s) {
        s.ui.pause_until = core::now_utc();
        s.ui.pause_until->seconds -= 1;
      });
      made_due = true;
    }
    return made_due && !state_.runtime_snapshot().ui.paused;
  }));
  EXPECT_EQ(state_.runtime_snapshot().ui.revision, before.revision + 1);
}

}  // namespace
}  // namespace kiv::local

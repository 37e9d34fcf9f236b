// Two devices set up with the real kiv, each home also served by a real kiv-service: a message written
// offline is queued, sync carries it, the other device's watch follows the channel live, and its
// replica views show what arrived, nothing lost or doubled beside the service writing the same file.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "kiv-core/text.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-home/session.hpp"
#include "kiv-sync/bodies.hpp"
#include "kiv_run.hpp"
#include "replica/db.hpp"
#include "system_fixture.hpp"
#include "testing/child_process.hpp"
#include "testing/http_probe.hpp"
#include "testing/service_process.hpp"

namespace kiv::cli {
namespace {

using namespace std::chrono_literals;
using system::test::eventually;
using system::test::pg_scalar;
using system::test::rows;
using system::test::scalar;
using test::KivHome;

class LiveCommands : public system::test::SystemTest {
 protected:
  // Enrols a new device through kiv and starts its kiv-service, which syncs once at start and then
  // only every hour.
  std::unique_ptr<testing::ServiceProcess> kiv_device(KivHome& h, const std::string& name, bool watch) {
    enrol(h, name);
    return serve(h, name, watch, 3600);
  }
  void enrol(KivHome& h, const std::string& name) {
    auto enrolled = h.kiv(
        {"enroll", "--server", centre->base_url(), "--token", centre->enrollment_token(), "--name", name});
    EXPECT_EQ(enrolled.status, 0) << enrolled.err;
  }
  std::unique_ptr<testing::ServiceProcess> serve(KivHome& h, const std::string& name, bool watch,
                                                 int sync_interval_secs) {
    std::vector<std::string> args{"--bind", "127.0.0.1:0", "--sync-interval-secs",
                                  std::to_string(sync_interval_secs)};
    if (!watch) args.emplace_back("--no-watch");
    const auto out = tmp.path() / ("service-" + name);
    std::filesystem::create_directories(out);
    auto service = std::make_unique<testing::ServiceProcess>(args, h.env(), out);
    EXPECT_NE(service->wait_for_port(), 0) << service->err();
    return service;
  }

  static sqlite::Connection replica(const KivHome& h) {
    return std::move(*replica::open_local_db(replica::db_path(h.home())));
  }
  static std::int64_t count(const KivHome& h, const std::string& sql) {
    auto db = replica(h);
    return scalar(db, sql);
  }
};

std::string hhmm(std::string text) {
  return test::masked(text, R"(\d\d:\d\d \[)", "HH:MM [");
}

TEST_F(LiveCommands, TwoDevicesWriteReadAndFollowTheSharedConversation) {
  KivHome laptop;
  KivHome phone;
  auto laptop_service = kiv_device(laptop, "laptop", false);
  auto phone_service = kiv_device(phone, "phone", true);
  const std::string tag = home::load_identity(laptop.home())->device_id->to_string().substr(0, 8);
  // The laptop's service has done its start-up sync; from here on only kiv moves its cursor.
  const auto port = laptop_service->wait_for_port();
  const std::string token(core::trim_white_space(laptop.read("service-token")));
  ASSERT_TRUE(eventually([&] {
    auto status = testing::http(port, "GET", "/v1/status", {{"Authorization", "Bearer " + token}});
    return status.body.find(R"("last_sync":")") != std::string::npos;
  }));

  // The centre is away: the message is queued and the command succeeds.
  centre->stop();
  auto queued = laptop.kiv({"send", "hello", "from", "the", "train"});
  ASSERT_EQ(queued.status, 0) << queued.err;
  auto db = replica(laptop);
  const std::string conversation = replica::load_default_conversation(db)->to_string();
  EXPECT_EQ(queued.out, "! Queued offline in conversation " + conversation + "\n");
  EXPECT_TRUE(queued.err.starts_with("centre unreachable: server unreachable: connection to 127.0.0.1:"))
      << queued.err;
  EXPECT_EQ(std::count(queued.err.begin(), queued.err.end(), '\n'), 1);
  EXPECT_EQ(count(laptop, "SELECT COUNT(*) FROM outbox"), 1);

  // The centre is back: sync pushes the message and pulls it back with its seq.
  ASSERT_TRUE(centre->start()) << centre->output();
  auto synced = laptop.kiv({"sync"});
  ASSERT_EQ(synced.status, 0) << synced.err;
  EXPECT_EQ(hhmm(synced.out), "✓ sync complete: pushed 1, pulled 1, cursor 0 -> 1\n#1 HH:MM [" + tag +
                                  "] user      hello from the train\n");
  EXPECT_EQ(count(laptop, "SELECT COUNT(*) FROM outbox"), 0);

  // The phone watches; its service follows the same channel and writes the same replica.
  testing::TempDir watch_out;
  testing::ChildProcess watch(KIV_BINARY, {"watch"}, phone.env(), watch_out.path());
  ASSERT_TRUE(eventually([&] {
    return watch.out().find("welcome: server is at seq 1\n") != std::string::npos;
  })) << watch.out()
      << watch.err();
  EXPECT_TRUE(
      watch.out().starts_with("connected to ws://127.0.0.1:" + std::to_string(centre->port()) + "/v1/ws\n"))
      << watch.out();

  auto sent = laptop.kiv({"send", "are", "you", "there?"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sent.out, "✓ Sent to conversation " + conversation + "\n");
  EXPECT_EQ(sent.err, "");
  const std::string live_line = "#2 HH:MM [" + tag + "] user      are you there?\n";
  ASSERT_TRUE(eventually([&] { return hhmm(watch.out()).find(live_line) != std::string::npos; }))
      << watch.out() << watch.err();
  ASSERT_TRUE(eventually(
      [&] { return count(phone, "SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'cursor'") == 2; }));
  watch.signal(SIGTERM);
  watch.wait(10s);
  EXPECT_EQ(watch.err(), "");
  EXPECT_EQ(watch.out().find(centre->enrollment_token()), std::string::npos);

  auto messages = phone.kiv({"messages", "--conversation", conversation});
  ASSERT_EQ(messages.status, 0) << messages.err;
  EXPECT_EQ(hhmm(messages.out).substr(messages.out.find('\n') + 1),
            "HH:MM [" + tag + "] user      hello from the train  (seq 1)\nHH:MM [" + tag +
                "] user      are you there?  (seq 2)\n");
  EXPECT_EQ(phone.kiv({"conversations"}).out, conversation + "\n");

  // Nothing lost or doubled: each event once in the phone's log and tables, nothing left queued.
  EXPECT_EQ(pg_scalar(url, "SELECT COUNT(*) FROM sync_events"), 2);
  EXPECT_EQ(count(phone, "SELECT COUNT(*) FROM events"), 2);
  EXPECT_EQ(count(phone, "SELECT COUNT(DISTINCT event_id) FROM events"), 2);
  EXPECT_EQ(count(phone, "SELECT COUNT(*) FROM messages"), 2);
  EXPECT_EQ(count(phone, "SELECT COUNT(*) FROM outbox"), 0);
  EXPECT_EQ(count(laptop, "SELECT COUNT(*) FROM messages"), 2);
  EXPECT_EQ(count(laptop, "SELECT COUNT(*) FROM outbox"), 0);
}

// kiv sync beside the service's own catch-up, loop and watch, all pulling into one replica while another
// device writes: the saved cursor never goes down, and a conversation renamed again and again ends with
// its last title.
TEST_F(LiveCommands, KivSyncBesideTheServiceLowersNeitherTheCursorNorATitle) {
  KivHome laptop;
  KivHome phone;
  enrol(laptop, "laptop");
  const std::string laptop_id = home::load_identity(laptop.home())->device_id->to_string();
  const std::string token = home::load_session(laptop.home())->value().token;
  const auto conversation = core::new_id();
  // One push from the laptop: `messages` messages, then the conversation titled "title {n}".
  auto push = [&](int n, int messages) {
    sync::PushRequest request;
    for (int i = 0; i <= messages; ++i) {
      const bool rename = i == messages;
      request.events.push_back(sync::NewEvent{
          core::new_id(), rename ? "conversation" : "message", rename ? conversation : core::new_id(),
          rename ? sync::EventOp::Update : sync::EventOp::Create, core::now_ms(), 0,
          rename ? json::Value{{"title", "title " + std::to_string(n)}}
                 : json::Value{{"conversation_id", conversation.to_string()},
                               {"role", "user"},
                               {"content", "message " + std::to_string(i)}}});
    }
    auto pushed = centre->call("POST", "/v1/sync/push", token, json::to_text(request));
    ASSERT_EQ(pushed.status, 200u) << pushed.body;
  };
  // A long log for two catch-ups from 0 at once: the service's first and kiv sync's.
  system::test::seed_centre_log(url, laptop_id, 10000);
  push(0, 0);
  system::test::seed_centre_log(url, laptop_id, 10000);
  push(1, 0);

  enrol(phone, "phone");
  {
    auto db = replica(phone);
    ASSERT_TRUE(db.exec(
        "CREATE TABLE cursor_seen (value INTEGER); CREATE TRIGGER cursor_seen AFTER UPDATE ON meta WHEN "
        "NEW.key = 'cursor' BEGIN INSERT INTO cursor_seen VALUES (CAST(NEW.value AS INTEGER)); END"));
  }
  auto service = serve(phone, "phone", true, 1);
  std::atomic<bool> writing = true;
  std::vector<std::string> failures;
  std::thread syncing([&] {
    while (writing) {
      auto synced = phone.kiv({"sync"});
      if (synced.status != 0) failures.push_back(synced.err);
    }
  });
  constexpr int kTitles = 30;
  for (int n = 2; n < kTitles; ++n) {
    push(n, 149);
    std::this_thread::sleep_for(30ms);
  }
  const auto high = pg_scalar(url, "SELECT max(seq) FROM sync_events");
  const bool caught_up = eventually(
      [&] { return count(phone, "SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'cursor'") == high; },
      60s);
  writing = false;
  syncing.join();
  ASSERT_TRUE(caught_up);
  EXPECT_TRUE(failures.empty()) << failures.front();

  auto db = replica(phone);
  EXPECT_EQ(rows(db, "SELECT title FROM conversations"),
            std::vector<std::string>{"title " + std::to_string(kTitles - 1)});
  EXPECT_EQ(rows(db,
                 "SELECT a.value || ' then ' || b.value FROM cursor_seen a JOIN cursor_seen b ON "
                 "b.rowid > a.rowid WHERE b.value < a.value LIMIT 5"),
            std::vector<std::string>{});
  EXPECT_GT(scalar(db, "SELECT count(*) FROM cursor_seen"), 2);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM events"), high);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM events_not_applied"), 0);
}

}  // namespace
}  // namespace kiv::cli

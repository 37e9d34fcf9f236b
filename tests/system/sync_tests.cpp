// Two devices and one centre on loopback: a message travels by the live channel and by the periodic
// pull, an offline device queues and pushes once the centre is back, and a global stop reaches the
// other device.

#include <algorithm>
#include <thread>

#include "kiv-core/base64.hpp"
#include "system_fixture.hpp"

namespace kiv::system::test {
namespace {

// The message ids of a conversation as the device's local API lists them.
std::vector<std::string> message_ids(const Device& d, const std::string& conversation) {
  std::vector<std::string> out;
  auto r = d.get("/v1/conversations/" + conversation + "/messages?limit=500");
  if (r.status != 200 || !r.json.is_array()) return out;
  for (const auto& m : r.json) out.push_back(m["message_id"].get<std::string>());
  return out;
}

struct Sent {
  std::string conversation;
  std::string message;
  std::string event;
  std::string error;  // the route's push failure, if any
};

Sent send(const Device& d, const std::string& text, const std::string& conversation = {}) {
  json::Value body{{"text", text}};
  if (!conversation.empty()) body["conversation"] = conversation;
  auto r = d.post("/v1/messages", body);
  EXPECT_EQ(r.status, 200u) << r.body;
  if (r.status != 200) return {};
  Sent s{r.json["conversation_id"], r.json["message_id"], r.json["event_id"], {}};
  if (r.json.contains("error") && r.json["error"].is_string()) s.error = r.json["error"];
  return s;
}

bool has(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The centre counts at least `n` live sessions.
bool live_sessions_reach(const Centre& centre, int n) {
  return eventually([&] {
    auto h = centre.call("GET", "/health");
    return h.json.is_object() && h.json["ws_connections"].is_number() &&
           h.json["ws_connections"].get<int>() >= n;
  });
}

// A message delivered by the live channel: B's periodic sync is an hour apart, so after its first
// cycle only the watch session can bring A's message.
TEST_F(SystemTest, AMessageReachesTheOtherDeviceByTheLiveChannel) {
  auto& a = device("laptop");
  auto& b = device("phone", {.watch = true, .sync_interval_secs = 3600});
  // B's first cycle and its watch session are up once B's status shows a sync.
  ASSERT_TRUE(eventually([&] { return b.get("/v1/status").json.contains("last_sync"); }))
      << b.get("/v1/status").body;
  // Both live sessions are up. A session subscribes to the centre's broadcast before it reads the
  // high-water mark for its welcome, so what is accepted from here on reaches B either as a frame or by
  // the catch-up after the welcome.
  ASSERT_TRUE(live_sessions_reach(*centre, 2)) << centre->call("GET", "/health").body;

  auto sent = send(a, "over the live channel");
  EXPECT_EQ(sent.error, "");
  ASSERT_TRUE(eventually([&] { return has(message_ids(b, sent.conversation), sent.message); }, 10s));
  auto db = b.replica();
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM messages WHERE message_id = '" + sent.message + "'"), 1);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM events WHERE event_id = '" + sent.event + "'"), 1);
  EXPECT_EQ(scalar(db, "SELECT seq FROM messages WHERE message_id = '" + sent.message + "'"),
            pg_scalar(url, "SELECT seq FROM sync_events WHERE event_id = '" + sent.event + "'"));

  // A new centre process on the same port: B's watch comes back by itself (5 s later) and catches up
  // with what A queued while the centre was away.
  centre->stop(SIGKILL);
  auto queued = send(a, "sent while the centre was away", sent.conversation);
  EXPECT_TRUE(queued.error.starts_with("server unreachable")) << queued.error;
  ASSERT_TRUE(centre->start()) << centre->output();
  EXPECT_TRUE(eventually([&] { return has(message_ids(b, sent.conversation), queued.message); }, 20s));
}

// With the watch off, the periodic pull brings the message, and B's answer finds its way back to A.
TEST_F(SystemTest, WithTheWatchOffThePeriodicPullBringsTheMessage) {
  auto& a = device("laptop", {.watch = false, .sync_interval_secs = 1});
  auto& b = device("phone", {.watch = false, .sync_interval_secs = 1});
  auto sent = send(a, "by the periodic pull");
  ASSERT_TRUE(eventually([&] { return has(message_ids(b, sent.conversation), sent.message); }, 10s));
  auto reply = send(b, "answer in the same conversation", sent.conversation);
  EXPECT_EQ(reply.conversation, sent.conversation);
  ASSERT_TRUE(eventually([&] { return message_ids(a, sent.conversation).size() == 2; }, 10s));
  EXPECT_EQ(message_ids(a, sent.conversation), message_ids(b, sent.conversation));
  auto status = b.get("/v1/status");
  EXPECT_TRUE(status.json.value("last_error", json::Value()).is_null()) << status.body;

  // Both devices, as the centre lists them, on either device.
  for (const auto* d : {&a, &b}) {
    auto listed = d->get("/v1/devices");
    ASSERT_EQ(listed.status, 200u) << listed.body;
    std::vector<std::string> seen;
    for (const auto& x : listed.json["devices"]) {
      seen.push_back(x["id"].get<std::string>() + " " + x["name"].get<std::string>() + " " +
                     x["status"].get<std::string>());
    }
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected{a.device_id() + " laptop trusted", b.device_id() + " phone trusted"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected) << listed.body;
  }
}

// A queues while the centre is away; once a new centre process serves the same database on the same
// port, the queue drains and B holds every message exactly once.
TEST_F(SystemTest, AnOfflineDeviceQueuesThenPushesWithNothingLostOrDoubled) {
  auto& a = device("laptop", {.watch = true, .sync_interval_secs = 1});
  auto& b = device("phone", {.watch = true, .sync_interval_secs = 1});
  auto first = send(a, "while online");
  ASSERT_TRUE(eventually([&] { return has(message_ids(b, first.conversation), first.message); }));

  centre->stop(SIGKILL);
  std::vector<Sent> offline;
  for (int i = 0; i < 5; ++i) offline.push_back(send(a, "offline " + std::to_string(i)));
  for (const auto& s : offline) {
    EXPECT_TRUE(s.error.starts_with("server unreachable")) << s.error;
  }
  auto devices = a.get("/v1/devices");
  EXPECT_EQ(devices.status, 500u);
  EXPECT_TRUE(devices.json.value("error", std::string()).starts_with("server unreachable: ")) << devices.body;
  auto queued = a.get("/v1/status");
  EXPECT_EQ(queued.json["queued"], 5) << queued.body;
  auto sync = a.call("POST", "/v1/sync");
  EXPECT_EQ(sync.status, 500u) << sync.body;
  EXPECT_EQ(a.get("/v1/status").json["queued"], 5);

  ASSERT_TRUE(centre->start()) << centre->output();
  ASSERT_TRUE(eventually([&] { return message_ids(b, first.conversation).size() == 6; }, 20s))
      << message_ids(b, first.conversation).size();
  ASSERT_TRUE(settle(*centre, {&a, &b}));

  EXPECT_EQ(message_ids(a, first.conversation), message_ids(b, first.conversation));
  for (const auto& s : offline) {
    EXPECT_EQ(pg_scalar(url, "SELECT count(*) FROM sync_events WHERE event_id = '" + s.event + "'"), 1)
        << s.event;
  }
  EXPECT_EQ(pg_scalar(url, "SELECT count(*) FROM sync_events WHERE entity_type = 'message'"), 6);
  EXPECT_EQ(pg_scalar(url, "SELECT count(*) FROM messages"), 6);
  for (auto* d : {&a, &b}) {
    auto db = d->replica();
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM messages"), 6) << d->name();
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM events"), 6) << d->name();
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM outbox"), 0) << d->name();
  }
}

// 1,000 messages queued while the centre was away reach it in one sync, in the order they were written.
TEST_F(SystemTest, OneSyncDrainsAThousandQueuedEvents) {
  auto& a = device("laptop", {.watch = false, .sync_interval_secs = 3600});
  ASSERT_TRUE(eventually([&] { return a.get("/v1/status").json.contains("last_sync"); }));
  a.stop();
  const auto ids = queue_messages(a.home(), 1000);
  centre->stop(SIGKILL);
  ASSERT_TRUE(a.start()) << a.service_log();
  ASSERT_TRUE(centre->start()) << centre->output();

  auto sync = a.call("POST", "/v1/sync");
  ASSERT_EQ(sync.status, 200u) << sync.body;
  EXPECT_EQ(sync.json["pushed"], 1000) << sync.body;
  EXPECT_EQ(sync.json["pulled"], 1000) << sync.body;
  EXPECT_EQ(a.get("/v1/status").json["queued"], 0);
  EXPECT_EQ(pg_rows(url, "SELECT event_id::text FROM sync_events ORDER BY seq"), ids);
  EXPECT_EQ(pg_scalar(url, "SELECT count(*) FROM messages"), 1000);
}

// A file of 300 KB makes an event over the centre's payload limit: the device refuses it with the
// centre's 413 and its text and queues nothing, so the message sent after it still reaches the centre
// and the other device.
TEST_F(SystemTest, AnUploadTheCentreWouldRefuseIsRefusedLocallyAndLaterChangesFlow) {
  auto& a = device("laptop", {.watch = true, .sync_interval_secs = 1});
  auto& b = device("phone", {.watch = true, .sync_interval_secs = 1});
  ASSERT_TRUE(live_sessions_reach(*centre, 2)) << centre->call("GET", "/health").body;

  std::string content(300 * 1024, 'k');
  json::Value upload{{"name", "big.bin"},
                     {"content_base64", core::encode_base64(core::Bytes(content.begin(), content.end()))}};
  auto refused = a.post("/v1/files", upload);
  EXPECT_EQ(refused.status, 413u) << refused.body;
  const auto text = refused.json.value("error", std::string());
  EXPECT_TRUE(text.starts_with("payload too large: event payload is ")) << refused.body;
  EXPECT_TRUE(text.ends_with(" bytes, the limit is 262144")) << refused.body;
  EXPECT_EQ(a.get("/v1/status").json["queued"], 0);
  {
    auto db = a.replica();
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM outbox"), 0);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM files"), 0);
  }

  auto sent = send(a, "after the refused upload");
  EXPECT_EQ(sent.error, "");
  EXPECT_EQ(pg_scalar(url, "SELECT count(*) FROM sync_events WHERE event_id = '" + sent.event + "'"), 1);
  EXPECT_EQ(pg_scalar(url, "SELECT count(*) FROM messages WHERE id = '" + sent.message + "'"), 1);
  EXPECT_EQ(pg_scalar(url, "SELECT count(*) FROM sync_events WHERE entity_type = 'file'"), 0);
  ASSERT_TRUE(eventually([&] { return has(message_ids(b, sent.conversation), sent.message); }, 10s));
  EXPECT_TRUE(a.get("/v1/status").json.value("last_error", json::Value()).is_null())
      << a.get("/v1/status").body;
}

// A global stop set through the centre with A's session reaches B's status through its watch session,
// and lifting it clears the flag again.
TEST_F(SystemTest, AGlobalStopSetOnOneDeviceReachesTheOther) {
  auto& a = device("laptop", {.watch = false, .sync_interval_secs = 3600});
  auto& b = device("phone", {.watch = true, .sync_interval_secs = 3600});
  ASSERT_TRUE(live_sessions_reach(*centre, 1)) << centre->call("GET", "/health").body;
  EXPECT_EQ(b.get("/v1/status").json["stop_active"], false);

  auto stop = centre->call("POST", "/v1/control/stop", a.session_token(),
                           json::to_text(json::Value{{"scope", "global"}, {"reason", "all hands off"}}));
  ASSERT_EQ(stop.status, 200u) << stop.body;
  EXPECT_EQ(stop.json["global_stop"], true);
  EXPECT_EQ(stop.json["reason"], "all hands off");
  ASSERT_TRUE(eventually([&] { return b.get("/v1/status").json["stop_active"] == true; }, 10s))
      << b.get("/v1/status").body;
  // A has no watch session: the stop does not reach it.
  EXPECT_EQ(a.get("/v1/status").json["stop_active"], false);

  auto lifted = centre->call("DELETE", "/v1/control/stop", a.session_token());
  ASSERT_EQ(lifted.status, 200u) << lifted.body;
  EXPECT_EQ(lifted.json["global_stop"], false);
  ASSERT_TRUE(eventually([&] { return b.get("/v1/status").json["stop_active"] == false; }, 10s));

  // Set again while B is away: B's next watch session learns it from the welcome.
  b.stop();
  ASSERT_EQ(centre->call("POST", "/v1/control/stop", a.session_token(), R"({"scope":"global"})").status,
            200u);
  ASSERT_TRUE(b.start());
  EXPECT_TRUE(eventually([&] { return b.get("/v1/status").json["stop_active"] == true; }, 10s))
      << b.get("/v1/status").body;
}

}  // namespace
}  // namespace kiv::system::test

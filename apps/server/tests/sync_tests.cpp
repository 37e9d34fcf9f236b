// The sync routes against a real PostgreSQL, over loopback HTTP.
#include <future>
#include <pqxx/pqxx>
#include <thread>

#include "http/query.hpp"
#include "kiv-store/sync_engine.hpp"
#include "kiv-sync/protocol.hpp"
#include "testing/event_deadline.hpp"
#include "testing/proc.hpp"
#include "testing/sync_fixture.hpp"

using namespace kiv;
using kiv::testing::run_sync;
using kiv::testing::SyncTest;

TEST_F(SyncTest, PushIsStoredOnceAlsoWhenTheSameBatchArrivesTwiceAtOnce) {
  auto conversation = core::new_id().to_string();
  std::vector<json::Value> events;
  for (int i = 0; i < 5; ++i)
    events.push_back(message_event(core::new_id().to_string(), conversation, "m" + std::to_string(i)));
  auto body = batch(events);

  EXPECT_EQ(call("POST", "/v1/sync/push", &laptop, batch({})).body,
            R"({"accepted":0,"duplicates":0,"next_seq":0})");
  auto first = std::async(std::launch::async, [&] { return call("POST", "/v1/sync/push", &laptop, body); });
  auto second = std::async(std::launch::async, [&] { return call("POST", "/v1/sync/push", &laptop, body); });
  auto a = json::from_text<sync::PushResponse>(first.get().body);
  auto b = json::from_text<sync::PushResponse>(second.get().body);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->accepted + b->accepted, 5u);
  EXPECT_EQ(a->duplicates + b->duplicates, 5u);
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_events"), "5");
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), "5");
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_logs WHERE action = 'sync.push'"),
            std::to_string((a->accepted > 0) + (b->accepted > 0)));

  auto again = call("POST", "/v1/sync/push", &laptop, body);
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(again.body,
            R"({"accepted":0,"duplicates":5,"next_seq":)" + scalar("SELECT max(seq) FROM sync_events") + "}");
  // The cursor moved to the high-water mark, with the push time only.
  EXPECT_EQ(scalar("SELECT last_seq FROM sync_cursors WHERE device_id = '" + laptop.id + "'"),
            scalar("SELECT max(seq) FROM sync_events"));
  EXPECT_EQ(scalar("SELECT last_pull_at IS NULL AND last_push_at IS NOT NULL FROM sync_cursors"), "t");

  // The same event id from another device is another log row; twice in one batch counts one duplicate.
  auto shared = core::new_id().to_string();
  auto other_device =
      call("POST", "/v1/sync/push", &phone,
           batch({message_event(shared, conversation, "x"), message_event(shared, conversation, "x")}));
  EXPECT_TRUE(other_device.body.starts_with(R"({"accepted":1,"duplicates":1,)")) << other_device.body;
  auto from_laptop =
      call("POST", "/v1/sync/push", &laptop, batch({message_event(shared, conversation, "x")}));
  EXPECT_TRUE(from_laptop.body.starts_with(R"({"accepted":1,"duplicates":0,)")) << from_laptop.body;
}

TEST_F(SyncTest, PushRefusalsKeepTheEarlierEvents) {
  std::vector<json::Value> too_many(501, task_event());
  auto big = call("POST", "/v1/sync/push", &laptop, batch(too_many));
  EXPECT_EQ(big.status, 413u);
  EXPECT_EQ(
      big.body,
      R"({"error":{"code":"payload_too_large","message":"payload too large: batch of 501 events exceeds the limit of 500"}})");

  auto bad = task_event();
  bad["hlc_counter"] = 1'000'001;
  auto third = call("POST", "/v1/sync/push", &laptop, batch({task_event(), task_event(), bad}));
  EXPECT_EQ(third.status, 400u);
  EXPECT_EQ(
      third.body,
      R"({"error":{"code":"invalid_input","message":"invalid input: hlc_counter is implausibly large"}})");
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_events"), "2");
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_logs"), "0");

  EXPECT_EQ(call("POST", "/v1/sync/push", nullptr, batch({})).status, 401u);
  EXPECT_EQ(call("POST", "/v1/sync/push", &laptop, R"({"events":5})").status, 422u);

  // A body as long as the protocol's limit is read; one byte more is refused before the handler.
  std::string at_limit = batch({task_event()});
  at_limit.append(sync::kMaxBodyBytes - at_limit.size(), ' ');
  EXPECT_EQ(call("POST", "/v1/sync/push", &laptop, at_limit).status, 200u);
  auto over = call("POST", "/v1/sync/push", &laptop, at_limit + " ");
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_events"), "3");
}

// What the centre cannot store, between two good events: refused before anything of it is written, the
// first kept; a fault of the database (its connection cut in the middle of the push) fails the push
// with nothing of it written.
TEST_F(SyncTest, WhatTheCentreCannotStoreIsRefusedAndAFaultFailsThePush) {
  std::string long_key;  // random text, which no compression brings under an index row's limit
  while (long_key.size() < 10'000) long_key += core::new_id().to_string();
  auto event = [](std::string type, json::Value payload) {
    auto e = task_event();
    e["entity_type"] = std::move(type);
    e["payload"] = std::move(payload);
    return e;
  };
  auto memory = [&](std::string key) {
    return event("memory_item", {{"kind", "fact"}, {"key", std::move(key)}, {"value", 1}});
  };
  const json::Value file{
      {"name", "a.txt"}, {"content_hash", "not-a-hash"}, {"size_bytes", 1}, {"version", 1}};
  const auto message = message_event(core::new_id().to_string(), core::new_id().to_string(), "hi")["payload"];
  struct Case {
    json::Value refused;
    std::string message;
  };
  const std::vector<Case> cases = {
      {memory(long_key), "memory key exceeds 1024 bytes"},
      {event("file", file), "file content hash must be 64 lower-case hexadecimal digits"},
      {event(std::string("message\0x", 9), message), "entity_type must not contain U+0000"},
      {event(std::string(1, '\0'), message), "entity_type must not contain U+0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto before = scalar("SELECT count(*) FROM sync_events");
    auto first = task_event();
    auto reply = call("POST", "/v1/sync/push", &laptop, batch({first, c.refused, task_event()}));
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.body,
              R"({"error":{"code":"invalid_input","message":"invalid input: )" + c.message + "\"}}");
    EXPECT_EQ(scalar("SELECT count(*) FROM sync_events"), std::to_string(std::stoi(before) + 1));
    EXPECT_EQ(scalar("SELECT count(*) FROM sync_events WHERE event_id = '" +
                     first["event_id"].get<std::string>() + "'"),
              "1");
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_events WHERE entity_type <> 'task'"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM memory_items"), "0");

  exec(
      "CREATE FUNCTION cut() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$");
  exec(
      "CREATE TRIGGER cut BEFORE INSERT ON memory_items FOR EACH ROW WHEN (NEW.key = 'cut') EXECUTE "
      "FUNCTION cut()");
  const auto logged = scalar("SELECT count(*) FROM sync_events");
  auto cut = call("POST", "/v1/sync/push", &laptop, batch({task_event(), memory("cut"), task_event()}));
  EXPECT_EQ(cut.status, 500u) << cut.body;
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_events"), logged);
  EXPECT_EQ(scalar("SELECT count(*) FROM memory_items"), "0");
  // The next push finds a connection that works.
  EXPECT_EQ(call("POST", "/v1/sync/push", &laptop, batch({task_event(), memory("kept")})).status, 200u);
}

TEST_F(SyncTest, ConversationOfAnotherOwnerIsNeverTouched) {
  auto conversation = core::new_id().to_string();
  auto mine = message_event(core::new_id().to_string(), conversation, "hello");
  mine["payload"]["conversation_title"] = "Mine";
  ASSERT_EQ(call("POST", "/v1/sync/push", &laptop, batch({mine})).status, 200u);
  auto theirs = message_event(core::new_id().to_string(), conversation, "hijack");
  theirs["payload"]["conversation_title"] = "Theirs";
  call("POST", "/v1/sync/push", &stranger, batch({theirs}));
  EXPECT_EQ(scalar("SELECT title || ' ' || user_id FROM conversations"), "Mine " + owner);
  EXPECT_EQ(scalar("SELECT string_agg(content, ',') FROM messages"), "hello");
}

TEST_F(SyncTest, PullPagesAndCursorRules) {
  std::vector<json::Value> events;
  for (int i = 0; i < 450; ++i) events.push_back(task_event());
  ASSERT_EQ(call("POST", "/v1/sync/push", &laptop, batch(events)).status, 200u);
  call("POST", "/v1/sync/push", &stranger, batch({task_event()}));

  std::int64_t since = 0;
  std::vector<std::pair<std::size_t, bool>> pages;
  for (int i = 0; i < 3; ++i) {
    auto reply = call("GET", "/v1/sync/pull?since=" + std::to_string(since), &phone);
    auto page = json::from_text<sync::PullResponse>(reply.body);
    ASSERT_TRUE(page) << reply.body;
    pages.emplace_back(page->events.size(), page->has_more);
    for (const auto& e : page->events) EXPECT_EQ(e.device_id.to_string(), laptop.id);
    since = page->next_seq;
  }
  EXPECT_EQ(pages, (std::vector<std::pair<std::size_t, bool>>{{200, true}, {200, true}, {50, false}}));

  auto state_reply = json::from_text<sync::SyncStateResponse>(call("GET", "/v1/sync/state", &phone).body);
  ASSERT_TRUE(state_reply);
  EXPECT_EQ(state_reply->device_cursor, since);
  EXPECT_EQ(state_reply->behind_by, 0);

  struct Case {
    std::string query;
    unsigned status;
    std::size_t events;
  };
  for (const auto& c : std::vector<Case>{{"limit=0", 200, 1},
                                         {"limit=5000", 200, 450},
                                         {"since=-5&limit=3", 200, 3},
                                         {"since=%2B5&limit=1000", 200, 445},
                                         {"since=+5", 400, 0},
                                         {"limit=-1", 400, 0},
                                         {"limit=abc", 400, 0},
                                         {"limit=4294967296", 400, 0},
                                         {"since=1&since=2", 400, 0}}) {
    auto reply = call("GET", "/v1/sync/pull?" + c.query, c.status == 400 ? nullptr : &phone);
    EXPECT_EQ(reply.status, c.status) << c.query << " " << reply.body;
    if (c.status != 200) continue;
    auto page = json::from_text<sync::PullResponse>(reply.body);
    ASSERT_TRUE(page) << reply.body;
    EXPECT_EQ(page->events.size(), std::min<std::size_t>(c.events, 1000)) << c.query;
  }

  // A fresh device: cursor 0, behind by the whole log, and asking creates no row.
  auto fresh = device(owner, 9);
  auto s = json::from_text<sync::SyncStateResponse>(call("GET", "/v1/sync/state", &fresh).body);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->device_cursor, 0);
  EXPECT_EQ(s->behind_by, s->user_high_water);
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_cursors WHERE device_id = '" + fresh.id + "'"), "0");
}

// A push and its device's revocation never overlap: the push's session is looked at, and held, in the
// transaction that writes its events.
TEST_F(SyncTest, APushRacingItsRevocationLandsBeforeItOrIsRefused) {
  using namespace std::chrono_literals;
  // pg_locks shows every database of the server, and other tests run beside this one: only the waits
  // of this test's own database count.
  const std::string here =
      " AND pid IN (SELECT pid FROM pg_stat_activity WHERE datname = current_database())";
  // Whether a statement other than the test's own advisory lock waits on a lock.
  auto lock_wait = [&] {
    return scalar("SELECT count(*) FROM pg_locks WHERE NOT granted AND locktype <> 'advisory'" + here) != "0";
  };
  auto until = [](auto done) { (void)kiv::testing::eventually(done, kiv::testing::kEventDeadline); };

  // The push is past its session check and waits for its device's push lock, held here, when the
  // revocation comes: the revocation waits for the push to commit.
  pqxx::connection holder(url);
  pqxx::nontransaction held(holder);
  held.exec(
      fmt::format("SELECT pg_advisory_lock(104, ('x' || substr(replace('{}', '-', ''), 1, 8))::bit(32)::int)",
                  laptop.id));
  auto push = std::async(std::launch::async,
                         [&] { return call("POST", "/v1/sync/push", &laptop, batch({task_event()})); });
  until([&] {
    return scalar("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted" + here) == "1";
  });
  auto revoke = std::async(std::launch::async,
                           [&] { return call("POST", "/v1/devices/" + laptop.id + "/revoke", &phone); });
  until([&] { return revoke.wait_for(0s) == std::future_status::ready || lock_wait(); });
  const bool revoked_first = revoke.wait_for(0s) == std::future_status::ready;
  held.exec("SELECT pg_advisory_unlock_all()");
  auto pushed = push.get();
  EXPECT_EQ(revoke.get().status, 200u);
  EXPECT_EQ(pushed.status, revoked_first ? 401u : 200u) << pushed.body;
  EXPECT_FALSE(revoked_first) << "a push past its check holds off the revocation";

  // A revocation not yet committed when a push comes: the push waits for it, and is refused.
  pqxx::connection revoker(url);
  pqxx::work revoking(revoker);
  revoking.exec("UPDATE device_sessions SET revoked_at = now() WHERE device_id = '" + phone.id + "'");
  auto late = std::async(std::launch::async,
                         [&] { return call("POST", "/v1/sync/push", &phone, batch({task_event()})); });
  until([&] { return late.wait_for(0s) == std::future_status::ready || lock_wait(); });
  revoking.commit();
  auto refused = late.get();
  EXPECT_EQ(refused.status, 401u) << refused.body;
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_events WHERE device_id = '" + phone.id + "'"), "0");
}

// Large events make short pages: a page ends at the engine's byte budget, and the next follows on from
// its last event, over HTTP and over the live channel alike.
TEST_F(SyncTest, APullPageEndsAtItsByteBudgetAndTheNextFollowsOn) {
  const std::size_t budget = store::SyncEngine{}.max_page_bytes;
  std::string blob;
  while (blob.size() < 200 * 1024) blob += core::new_id().to_string();
  const std::size_t total = budget / blob.size() + 10;
  for (std::size_t sent = 0; sent < total; sent += 5) {
    std::vector<json::Value> events;
    for (std::size_t i = sent; i < std::min(total, sent + 5); ++i) {
      auto e = task_event();
      e["payload"] = json::Value{{"blob", blob}};
      events.push_back(std::move(e));
    }
    ASSERT_EQ(call("POST", "/v1/sync/push", &laptop, batch(events)).status, 200u);
  }
  const std::int64_t first = std::stoll(scalar("SELECT min(seq) FROM sync_events"));

  std::int64_t since = 0;
  std::vector<std::int64_t> seqs;
  std::size_t pages = 0;
  for (bool more = true; more; ++pages) {
    ASSERT_LT(pages, total);
    auto reply = call("GET", fmt::format("/v1/sync/pull?since={}&limit=1000", since), &laptop);
    ASSERT_EQ(reply.status, 200u);
    EXPECT_LE(reply.body.size(), budget + sync::kMaxEventPayloadBytes + 64 * 1024);
    auto page = json::from_text<sync::PullResponse>(reply.body);
    ASSERT_TRUE(page) << page.error().text();
    ASSERT_FALSE(page->events.empty());
    for (const auto& e : page->events) seqs.push_back(e.seq);
    EXPECT_EQ(page->next_seq, page->events.back().seq);
    since = page->next_seq;
    more = page->has_more;
  }
  EXPECT_GE(pages, 2u);
  ASSERT_EQ(seqs.size(), total);
  for (std::size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], first + static_cast<std::int64_t>(i));

  // The live channel's pull pages the same way.
  auto ws = run_sync(http::WsClient::connect(
      fmt::format("ws://127.0.0.1:{}/v1/ws?token={}", port, http::percent_encode(laptop.token)),
      http::WsClientOptions{.connect_timeout = std::chrono::seconds(5)}));
  ASSERT_TRUE(ws);
  auto frame = [&] {
    auto m = run_sync(ws->receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    return m && m->kind == http::WsMessage::Kind::text ? m->data : std::string();
  };
  ASSERT_TRUE(frame().starts_with(R"({"type":"welcome")"));
  ASSERT_TRUE(run_sync(ws->send_text(R"({"type":"pull","since":0,"limit":1000})")));
  auto live_page = json::from_text<sync::ServerFrame>(frame());
  ASSERT_TRUE(live_page);
  auto* events = std::get_if<sync::ServerEvents>(&*live_page);
  ASSERT_TRUE(events);
  ASSERT_FALSE(events->events.empty());
  EXPECT_LT(events->events.size(), total);
  EXPECT_EQ(events->next_seq, events->events.back().seq);
}

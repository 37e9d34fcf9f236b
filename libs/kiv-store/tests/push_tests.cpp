// A push in one transaction: what a refusal keeps, what a failing content store leaves, and the rows a
// batch of messages writes, whether its events go together or one at a time.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "content_fixture.hpp"
#include "json/api.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-core/sha256.hpp"
#include "kiv-core/text.hpp"
#include "kiv-store/live_notice.hpp"
#include "kiv-store/sync_engine.hpp"

using namespace kiv;

namespace {

class PushTest : public store::test::SessionTest {
 protected:
  static sync::NewEvent event(std::string type, json::Value payload,
                              sync::EventOp op = sync::EventOp::Create) {
    return sync::NewEvent{core::new_id(),    std::move(type), core::new_id(), op, core::now_ms(), 0,
                          std::move(payload)};
  }
  static sync::NewEvent message(const std::string& conversation, std::string content,
                                std::optional<std::string> title = std::nullopt) {
    json::Value p{{"conversation_id", conversation}, {"role", "user"}, {"content", std::move(content)}};
    if (title) p["conversation_title"] = *title;
    return event("message", std::move(p));
  }

  // The push's own result: its outcome, or the refusal that ended it (committed either way).
  store::Outcome<store::PushOutcome> push(const std::vector<sync::NewEvent>& events) {
    store::SyncEngine engine;
    auto out = atomically([&](pqxx::dbtransaction& tx) { return engine.push(tx, session, events); });
    EXPECT_TRUE(out || out.error().refusal()) << out.error().text();
    return out;
  }

  // A push in a transaction of its own on c, committed when it is accepted: empty, or what failed.
  static std::string push_on(pqxx::connection& c, const store::AuthSession& as,
                             const std::vector<sync::NewEvent>& batch) {
    try {
      pqxx::work tx(c);
      auto out = store::SyncEngine{}.push(tx, as, batch);
      if (!out) return out.error().text();
      tx.commit();
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  std::string contents() {
    return value("SELECT coalesce(string_agg(content, ',' ORDER BY hlc_wall_ms, content), '') FROM messages");
  }
};

}  // namespace

TEST_F(PushTest, MessagesOfABatchWriteWhatOneAtATimeWould) {
  auto a = core::new_id().to_string();
  auto b = core::new_id().to_string();
  exec("INSERT INTO conversations (id, user_id, title) VALUES ('" + b + "', '" + user_text + "', 'Kept')");
  auto again = message(a, "second copy");
  auto first = message(a, "first", "One");
  again.entity_id = first.entity_id;  // a later event about the same message leaves the first row
  auto repeated = message(b, "repeated");
  auto out = push({first, message(a, "untitled"), message(a, "last", "Three"), again, message(b, "in b"),
                   repeated, repeated, event("task", json::Value::object())});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->accepted, 7u);
  EXPECT_EQ(out->duplicates, 1u);
  ASSERT_EQ(out->events.size(), 7u);
  for (std::size_t i = 1; i < out->events.size(); ++i) EXPECT_LT(out->events[i - 1].seq, out->events[i].seq);
  EXPECT_EQ(out->next_seq, out->events.back().seq);

  EXPECT_EQ(value("SELECT title FROM conversations WHERE id = '" + a + "'"), "Three");
  EXPECT_EQ(value("SELECT title FROM conversations WHERE id = '" + b + "'"), "Kept");
  EXPECT_EQ(value("SELECT created_by_device_id FROM conversations WHERE id = '" + a + "'"), laptop_text);
  EXPECT_EQ(count("messages"), "5");
  EXPECT_EQ(value("SELECT content FROM messages WHERE id = '" + first.entity_id.to_string() + "'"), "first");
  EXPECT_EQ(value("SELECT metadata::text FROM messages LIMIT 1"), R"({"agent_id": null})");
  // One commit: every row of the push carries the same database time.
  EXPECT_EQ(value("SELECT count(DISTINCT created_at) FROM sync_events"), "1");
  EXPECT_EQ(
      value(
          "SELECT count(*) FROM conversations WHERE updated_at = (SELECT max(created_at) FROM sync_events)"),
      "2");
  EXPECT_EQ(value("SELECT last_seq FROM sync_cursors"), std::to_string(out->next_seq));
  EXPECT_EQ(value("SELECT detail::text FROM audit_logs WHERE action = 'sync.push'"),
            R"({"accepted": 7, "next_seq": )" + std::to_string(out->next_seq) + R"(, "duplicates": 1})");
}

// A refused event never enters the log, so the same event sent again alone is refused again; the
// events before it stay in the log with their content.
TEST_F(PushTest, RefusalsKeepWhatCameBeforeThemAndNothingOfTheRefusedEvent) {
  auto c = core::new_id().to_string();
  auto kind = [&](std::string type, json::Value payload) {
    return event(std::move(type), std::move(payload));
  };
  const json::Value file{
      {"name", "a.txt"}, {"content_hash", core::sha256_hex("a")}, {"size_bytes", 1}, {"version", 1}};
  auto without = [](json::Value v, const char* member) {
    v.erase(member);
    return v;
  };
  auto with = [](json::Value v, const char* member, json::Value to) {
    v[member] = std::move(to);
    return v;
  };
  const json::Value msg{{"conversation_id", c}, {"role", "user"}, {"content", "hi"}};
  const json::Value memory{{"kind", "fact"}, {"key", "city"}, {"value", "Oslo"}};
  const json::Value resolution{{"conflict_id", core::new_id().to_string()},
                               {"item_id", core::new_id().to_string()},
                               {"choice", "first"},
                               {"value", nullptr}};
  const json::Value chunk{{"file_id", core::new_id().to_string()},
                          {"version", 1},
                          {"chunk_index", 0},
                          {"chunk_count", 1},
                          {"content_hash", "ab"},
                          {"data_base64", ""}};
  struct Case {
    sync::NewEvent refused;
    std::string message;
  };
  const std::vector<Case> cases = {
      {kind("conversation", nullptr), "invalid input: invalid conversation payload: "},
      {kind("conversation", {{"title", 5}}), "invalid input: invalid conversation payload: "},
      {kind("conversation", {{"archived", "yes"}}), "invalid input: invalid conversation payload: "},
      {kind("message", nullptr), "invalid input: invalid message payload: "},
      {kind("message", with(msg, "role", "owner")), "invalid input: invalid message payload: "},
      {kind("message", with(msg, "conversation_id", "not-a-uuid")),
       "invalid input: invalid message payload: "},
      {kind("message", without(msg, "content")), "invalid input: invalid message payload: "},
      {kind("message", with(msg, "content", std::string("a\0b", 3))),
       "invalid input: payload must not contain U+0000"},
      {kind("memory_item", with(memory, "kind", "wish")), "invalid input: unknown memory kind: wish"},
      {kind("memory_item", with(memory, "key", 7)), "invalid input: invalid memory payload: "},
      {kind("memory_item", with(memory, "project_id", "x")), "invalid input: invalid memory payload: "},
      {kind("memory_item", with(memory, "key", std::string(10'000, 'k'))),
       "invalid input: memory key exceeds 1024 bytes"},
      {kind("memory_conflict", with(resolution, "choice", "keep")),
       "invalid input: unknown conflict choice: keep"},
      {kind("memory_conflict", without(resolution, "item_id")),
       "invalid input: invalid conflict resolution payload: "},
      {kind("file", nullptr), "invalid input: invalid file payload: "},
      {kind("file", with(file, "size_bytes", "1")), "invalid input: invalid file payload: "},
      {kind("file", with(file, "name", " ")), "invalid input: file name and content hash must not be blank"},
      {kind("file", with(file, "content_hash", "ab")),
       "invalid input: file content hash must be 64 lower-case hexadecimal digits"},
      {kind("file", with(file, "content_hash", core::to_upper(core::sha256_hex("a")))),
       "invalid input: file content hash must be 64 lower-case hexadecimal digits"},
      {kind(std::string("message\0x", 9), msg), "invalid input: entity_type must not contain U+0000"},
      {kind(std::string(1, '\0'), msg), "invalid input: entity_type must not contain U+0000"},
      {kind("file_chunk", with(chunk, "file_id", 1)), "invalid input: invalid file chunk payload: "},
      {kind("file_chunk", with(chunk, "chunk_index", 1)), "invalid input: chunk index 1 outside 0..1"},
      {kind("task", {{"text", std::string("a\0b", 3)}}), "invalid input: payload must not contain U+0000"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.refused.entity_type + " " + k.refused.payload.dump().substr(0, 200));
    exec("TRUNCATE sync_events, messages, conversations, sync_cursors, audit_logs CASCADE");
    auto out = push({message(c, "before 1"), message(c, "before 2"), k.refused, message(c, "after")});
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().text().starts_with(k.message)) << out.error().text();
    EXPECT_EQ(count("sync_events"), "2");
    EXPECT_EQ(contents(), "before 1,before 2");
    EXPECT_EQ(count("sync_cursors"), "0");
    EXPECT_EQ(count("audit_logs"), "0");
    auto again = push({k.refused});
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().text().starts_with(k.message)) << again.error().text();
    EXPECT_EQ(count("sync_events"), "2");
  }
}

// A content table that refuses what an event holds (here a rule of the test's own) refuses that event
// the same way: nothing of it is written, the events before it are.
TEST_F(PushTest, AConversationItsTableRefusesLeavesNoLogRow) {
  exec("ALTER TABLE conversations ADD CONSTRAINT no_secret CHECK (title IS DISTINCT FROM 'secret')");
  auto c = core::new_id().to_string();
  auto d = core::new_id().to_string();
  auto out = push({message(c, "before"), message(d, "refused", "secret"), message(c, "after")});
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().text().starts_with("invalid input: event cannot be stored: "))
      << out.error().text();
  EXPECT_EQ(count("sync_events"), "1");
  EXPECT_EQ(contents(), "before");
  EXPECT_EQ(count("conversations"), "1");
}

// A failure while an event is written is judged by its cause, wherever it is raised. One of what the
// event holds (data, a constraint, a program limit) refuses that event where it cannot enter the log
// without the row (the conversation of a message, its log row), the one before it kept, and is logged
// and let go where a content store could not take it (a memory, a conversation's own row); one of the
// database itself (the connection, a rollback still there after the retries, resources, an operator,
// the system, its own fault, anything else) fails the push, and nothing of it is written.
TEST_F(PushTest, AFailureIsJudgedByItsCause) {
  exec("CREATE FUNCTION judged() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$");
  exec(
      "CREATE TRIGGER judged BEFORE INSERT ON memory_items FOR EACH ROW WHEN (NEW.key = 'bad') EXECUTE "
      "FUNCTION judged()");
  exec(
      "CREATE TRIGGER judged BEFORE INSERT ON sync_events FOR EACH ROW WHEN (NEW.entity_type = 'bad' OR "
      "NEW.payload->>'content' = 'bad') EXECUTE FUNCTION judged()");
  exec(
      "CREATE TRIGGER judged BEFORE INSERT OR UPDATE ON conversations FOR EACH ROW WHEN (NEW.title = "
      "'bad') EXECUTE FUNCTION judged()");
  const auto c = core::new_id().to_string();
  struct Place {
    std::string name;
    sync::NewEvent bad;
    bool refuses;  // else let go
  };
  const std::vector<Place> places = {
      {"memory row", event("memory_item", {{"kind", "fact"}, {"key", "bad"}, {"value", 1}}), false},
      {"conversation row", event("conversation", {{"title", "bad"}}), false},
      {"log row", event("bad", json::Value::object()), true},
      {"log row of a written message", message(c, "bad"), true},
      {"message's conversation", message(core::new_id().to_string(), "refused", "bad"), true},
  };
  struct Cause {
    std::string raise;  // what the trigger does
    bool content;
  };
  auto raise = [](const char* code) {
    return fmt::format("RAISE EXCEPTION 'judged' USING ERRCODE = '{}'", code);
  };
  const std::vector<Cause> causes = {
      {raise("22001"), true},
      {raise("23505"), true},
      {raise("23514"), true},
      {raise("54000"), true},
      {raise("08006"), false},
      {raise("40001"), false},
      {raise("53100"), false},
      {raise("57014"), false},
      {raise("58030"), false},
      {raise("XX000"), false},
      {raise("42P01"), false},
      {raise("P0001"), false},
      {"PERFORM pg_terminate_backend(pg_backend_pid())", false},
  };
  for (const auto& cause : causes) {
    exec("CREATE OR REPLACE FUNCTION judged() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " + cause.raise +
         "; RETURN NEW; END $$");
    for (const auto& place : places) {
      SCOPED_TRACE(place.name + ": " + cause.raise);
      exec("TRUNCATE sync_events, messages, conversations, memory_items, sync_cursors, audit_logs CASCADE");
      store::test::EngineCalls calls(url);
      auto out = calls.push(session.token_hash, {message(c, "before"), place.bad, message(c, "after")});
      if (cause.content && !place.refuses) {
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ(out->accepted, 3u);
        EXPECT_EQ(value("SELECT string_agg(content, ',' ORDER BY content) FROM messages"), "after,before");
      } else if (cause.content) {
        ASSERT_FALSE(out);
        const auto* refusal = out.error().refusal();
        ASSERT_TRUE(refusal && refusal->kind == core::Kind::InvalidInput) << out.error().text();
        EXPECT_EQ(refusal->display(), "invalid input: event cannot be stored: judged");
        EXPECT_EQ(count("sync_events"), "1");
        EXPECT_EQ(contents(), "before");
      } else {
        ASSERT_FALSE(out);
        const auto* refusal = out.error().refusal();
        EXPECT_TRUE(out.error().store_error() || (refusal && refusal->kind == core::Kind::Storage))
            << out.error().text();
        EXPECT_EQ(count("sync_events"), "0");
        EXPECT_EQ(count("messages"), "0");
      }
      EXPECT_EQ(count("conversations"), cause.content ? "1" : "0");
      EXPECT_EQ(count("memory_items"), "0");
    }
  }
}

TEST_F(PushTest, ACommittedPushAnnouncesTheSeqsItAccepted) {
  struct Ear final : pqxx::notification_receiver {
    Ear(pqxx::connection& c, std::vector<std::string>& heard)
        : notification_receiver(c, store::kLiveNoticeChannel), heard(heard) {}
    void operator()(const std::string& payload, int) override { heard.push_back(payload); }
    std::vector<std::string>& heard;
  };
  pqxx::connection listening(url);
  std::vector<std::string> heard;
  Ear ear(listening, heard);
  auto c = core::new_id().to_string();
  auto kept = message(c, "kept");
  auto alone = push({kept});
  // An event the log holds already, between new ones.
  auto around = push({message(c, "before"), kept, message(c, "after")});
  (void)push({kept});  // nothing accepted
  // A refusal: the event before it is accepted, and announced.
  auto refused = push({message(c, "refused after this"), event("file", nullptr)});
  ASSERT_FALSE(refused);
  auto before_refusal = value("SELECT seq FROM sync_events ORDER BY seq DESC LIMIT 1");
  auto last = push({message(c, "last")});
  ASSERT_TRUE(alone && around && last);
  ASSERT_EQ(around->events.size(), 2u);
  while (heard.size() < 4 && listening.await_notification(10, 0) > 0) {
  }
  auto notice = [&](const store::PushOutcome& o) {
    return fmt::format(R"({{"kind":"events","user_id":"{}","first_seq":{},"last_seq":{}}})", user_text,
                       o.events.front().seq, o.events.back().seq);
  };
  const auto refused_notice =
      fmt::format(R"({{"kind":"events","user_id":"{}","first_seq":{},"last_seq":{}}})", user_text,
                  before_refusal, before_refusal);
  EXPECT_EQ(heard,
            (std::vector<std::string>{notice(*alone), notice(*around), refused_notice, notice(*last)}));
}

// A content store whose database fails (here a trigger standing for a store gone offline) fails the
// push whole: nothing of it stays, and the same batch goes through once the store is back.
TEST_F(PushTest, AFaultOfTheDatabaseWhileWritingContentFailsThePushWithNothingWritten) {
  auto c = core::new_id().to_string();
  exec(
      "CREATE FUNCTION refuse_message() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN IF NEW.content = 'refused' THEN RAISE EXCEPTION 'message store offline'; END IF; RETURN NEW; "
      "END $$");
  exec(
      "CREATE TRIGGER refuse_message BEFORE INSERT ON messages FOR EACH ROW EXECUTE FUNCTION "
      "refuse_message()");
  const std::vector<sync::NewEvent> batch{message(c, "one"), message(c, "refused"), message(c, "three")};
  store::SyncEngine engine;
  auto failed = atomically([&](pqxx::dbtransaction& tx) { return engine.push(tx, session, batch); });
  ASSERT_FALSE(failed);
  ASSERT_NE(failed.error().store_error(), nullptr) << failed.error().text();
  EXPECT_TRUE(failed.error().text().find("message store offline") != std::string::npos)
      << failed.error().text();
  EXPECT_EQ(count("sync_events"), "0");
  EXPECT_EQ(count("messages"), "0");

  exec("DROP TRIGGER refuse_message ON messages");
  auto out = push(batch);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->accepted, 3u);
  EXPECT_EQ(contents(), "one,refused,three");
}

TEST_F(PushTest, ContentEventsBetweenMessagesKeepTheirOrder) {
  auto c = core::new_id();
  auto archive = event("conversation", {{"title", "Renamed"}, {"archived", true}});
  archive.entity_id = c;
  auto out = push({message(c.to_string(), "m1", "First"), archive, message(c.to_string(), "m2"),
                   event("memory_item", {{"kind", "fact"}, {"key", "city"}, {"value", "Oslo"}}),
                   message(c.to_string(), "m3")});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->accepted, 5u);
  EXPECT_EQ(value("SELECT title || ' ' || (archived_at IS NOT NULL) FROM conversations"), "Renamed true");
  EXPECT_EQ(contents(), "m1,m2,m3");
  EXPECT_EQ(count("memory_versions"), "1");
}

// Sixteen devices push at once, each batch a random mix over the same conversations, memory keys and
// files, each push in a transaction of its own without any retry: none may fail, deadlocks included;
// then again with each batch led by an event of the device's batch before, which the log holds, so
// that every push after the first takes the exact run. KIV_TEST_SEED repeats a run.
TEST_F(PushTest, ConcurrentPushesOverSharedEntitiesNeverFail) {
  const auto seed = store::test::test_seed("push concurrency");
  constexpr int kDevices = 16, kRounds = 8, kBatch = 24;
  std::vector<core::Uuid> devices{laptop, phone};
  for (int d = 2; d < kDevices; ++d)
    devices.push_back(core::parse_uuid_text(add_device(user_text, 10 + d)).value());
  std::vector<core::Uuid> conversations, files;
  for (int i = 0; i < 4; ++i) {
    conversations.push_back(core::new_id());
    files.push_back(core::new_id());
  }

  for (const bool exact : {false, true}) {
    SCOPED_TRACE(exact);
    std::barrier start(kDevices);
    std::vector<std::string> failures(kDevices);
    std::vector<std::thread> pushers;
    for (int d = 0; d < kDevices; ++d) {
      pushers.emplace_back([&, d] {
        std::mt19937_64 rng(seed + static_cast<std::uint64_t>(d));
        auto pick = [&](int n) {
          return static_cast<std::size_t>(std::uniform_int_distribution<int>(0, n - 1)(rng));
        };
        store::AuthSession me = session;
        me.device_id = devices[static_cast<std::size_t>(d)];
        pqxx::connection c(url);
        start.arrive_and_wait();
        std::optional<sync::NewEvent> logged;
        for (int r = 0; r < kRounds && failures[static_cast<std::size_t>(d)].empty(); ++r) {
          std::vector<sync::NewEvent> batch;
          if (logged) batch.push_back(*logged);
          for (int k = 0; k < kBatch; ++k) {
            const auto text = fmt::format("d{} r{} k{}", d, r, k);
            switch (pick(5)) {
              case 0: {
                auto e = event("conversation", {{"title", text}, {"archived", pick(2) == 0}},
                               sync::EventOp::Update);
                e.entity_id = conversations[pick(4)];
                batch.push_back(std::move(e));
                break;
              }
              case 1:
                batch.push_back(
                    event("memory_item",
                          {{"kind", "fact"}, {"key", fmt::format("key {}", pick(4))}, {"value", text}}));
                break;
              case 2: {
                auto e = event("file",
                               {{"name", "shared.txt"},
                                {"content_hash", core::sha256_hex(text)},
                                {"size_bytes", text.size()},
                                {"version", 1},
                                {"content_base64", core::encode_base64(text)}},
                               sync::EventOp::Update);
                e.entity_id = files[pick(4)];
                batch.push_back(std::move(e));
                break;
              }
              default:
                batch.push_back(message(conversations[pick(4)].to_string(), text));
            }
          }
          failures[static_cast<std::size_t>(d)] = push_on(c, me, batch);
          if (exact) logged = batch.back();
        }
      });
    }
    for (auto& t : pushers) t.join();
    for (int d = 0; d < kDevices; ++d) EXPECT_EQ(failures[static_cast<std::size_t>(d)], "") << "device " << d;

    EXPECT_EQ(count("sync_events"), std::to_string((exact ? 2 : 1) * kDevices * kRounds * kBatch));
    EXPECT_EQ(value("SELECT count(*) FROM sync_events e WHERE entity_type = 'message' AND NOT EXISTS "
                    "(SELECT 1 FROM messages m WHERE m.id = e.entity_id)"),
              "0");
    EXPECT_EQ(value("SELECT count(*) FROM sync_events e WHERE entity_type = 'memory_item' AND NOT EXISTS "
                    "(SELECT 1 FROM memory_versions v WHERE v.source_event_id = e.event_id)"),
              "0");
    EXPECT_EQ(value("SELECT count(*) FROM sync_events e WHERE entity_type = 'file' AND NOT EXISTS "
                    "(SELECT 1 FROM file_versions v WHERE v.source_event_id = e.event_id)"),
              "0");
    EXPECT_EQ(count("memory_items"), "4");
    EXPECT_EQ(count("files"), "4");
  }
}

TEST_F(PushTest, AFailedAuditRowLeavesThePushAsItIs) {
  exec(
      "CREATE FUNCTION refuse_audit() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN RAISE EXCEPTION 'audit store offline'; END $$");
  exec(
      "CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_logs FOR EACH ROW EXECUTE FUNCTION refuse_audit()");
  auto c = core::new_id().to_string();
  auto out = push({message(c, "one"), message(c, "two")});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->accepted, 2u);
  EXPECT_EQ(contents(), "one,two");
  EXPECT_EQ(value("SELECT last_seq FROM sync_cursors"), std::to_string(out->next_seq));
  EXPECT_EQ(count("audit_logs"), "0");
}

// Devices push at once while another device pulls with its cursor, as a device does: whatever order the
// pushes commit in, the puller must see every event, none passed over by a cursor that moved beyond it.
// KIV_TEST_SEED repeats a run.
TEST_F(PushTest, APullerWalkingTheLogWhilePushesCommitMissesNoEvent) {
  const auto seed = store::test::test_seed("pull order");
  constexpr int kDevices = 8, kRounds = 40;
  std::vector<core::Uuid> devices{laptop, phone};
  for (int d = 2; d < kDevices; ++d)
    devices.push_back(core::parse_uuid_text(add_device(user_text, 10 + d)).value());
  store::AuthSession reader = session;
  reader.device_id = core::parse_uuid_text(add_device(user_text, 99)).value();

  std::atomic<int> pushing = kDevices;
  std::barrier start(kDevices + 1);
  std::vector<std::string> failures(kDevices + 1);
  std::vector<std::thread> threads;
  for (int d = 0; d < kDevices; ++d) {
    threads.emplace_back([&, d] {
      std::mt19937_64 rng(seed + static_cast<std::uint64_t>(d));
      store::AuthSession me = session;
      me.device_id = devices[static_cast<std::size_t>(d)];
      const auto conversation = core::new_id().to_string();
      pqxx::connection c(url);
      start.arrive_and_wait();
      std::optional<sync::NewEvent> logged;
      for (int r = 0; r < kRounds && failures[static_cast<std::size_t>(d)].empty(); ++r) {
        std::vector<sync::NewEvent> batch;
        if (logged) batch.push_back(*logged);
        for (auto n = 1 + rng() % 6; n > 0; --n) {
          if (rng() % 4 == 0) {
            batch.push_back(event("task", {{"n", static_cast<int>(n)}}));
          } else {
            batch.push_back(message(conversation, fmt::format("d{} r{} n{}", d, r, n)));
          }
        }
        failures[static_cast<std::size_t>(d)] = push_on(c, me, batch);
      }
      --pushing;
    });
  }

  std::set<std::string> pulled;
  const auto reader_hash = session_hash(reader.device_id.to_string(), 0xcd);
  threads.emplace_back([&] {
    store::test::EngineCalls calls(url);
    std::int64_t cursor = 0;
    start.arrive_and_wait();
    // One more walk to the end after the last push has committed.
    for (bool last = false; !last;) {
      last = pushing.load() == 0;
      for (bool more = true; more;) {
        auto page = calls.pull(reader_hash, cursor, 1000);
        if (!page) {
          failures[kDevices] = page.error().text();
          return;
        }
        auto events = json::parse_value(page->events.text);
        if (!events) {
          failures[kDevices] = "page is not JSON";
          return;
        }
        for (const auto& e : *events) pulled.insert(e.at("event_id").get<std::string>());
        cursor = page->next_seq;
        more = page->has_more;
      }
    }
  });
  for (auto& t : threads) t.join();
  for (int d = 0; d <= kDevices; ++d) EXPECT_EQ(failures[static_cast<std::size_t>(d)], "") << "thread " << d;

  std::vector<std::string> missed;
  for (const auto& row : exec("SELECT event_id::text FROM sync_events ORDER BY seq"))
    if (!pulled.contains(row[0].c_str())) missed.emplace_back(row[0].c_str());
  EXPECT_EQ(pulled.size(), static_cast<std::size_t>(std::stoul(count("sync_events"))));
  EXPECT_TRUE(missed.empty()) << missed.size() << " events never pulled, the first " << missed.front();
}

// File, chunk, memory and conflict events pushed through the sync engine: the event stays accepted
// whatever its content store makes of what it holds, and a store that fails leaves no rows.
#include "content_fixture.hpp"
#include "json/api.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-core/sha256.hpp"
#include "kiv-store/identity.hpp"
#include "kiv-store/sync_engine.hpp"

using namespace kiv;

namespace {

class MaterialiseTest : public store::test::SessionTest {
 protected:
  sync::NewEvent event(std::string type, const core::Uuid& entity, sync::EventOp op, json::Value payload) {
    return sync::NewEvent{core::new_id(), std::move(type), entity, op, core::now_ms(), 0, std::move(payload)};
  }
  // Pushes one event; gives the number accepted.
  std::uint32_t push(sync::NewEvent e) {
    store::SyncEngine engine;
    std::vector<sync::NewEvent> events{std::move(e)};
    auto out = atomically([&](pqxx::dbtransaction& tx) { return engine.push(tx, session, events); });
    EXPECT_TRUE(out) << out.error().text();
    return out ? out->accepted : 0;
  }
  static json::Value file_payload(std::string_view text, std::string hash) {
    return {{"name", "a.txt"},
            {"content_hash", std::move(hash)},
            {"size_bytes", text.size()},
            {"version", 1},
            {"content_base64", core::encode_base64(text)}};
  }

  // Delete and restore read no content; validation still wants a name and a hash.
  static json::Value hash_only() {
    return {{"name", "a.txt"}, {"content_hash", core::sha256_hex("")}, {"size_bytes", 0}, {"version", 1}};
  }
};

}  // namespace

TEST_F(MaterialiseTest, FileEventsAndChunksReachTheirTables) {
  auto file = core::new_id();
  EXPECT_EQ(
      push(event("file", file, sync::EventOp::Create, file_payload("hello", core::sha256_hex("hello")))), 1u);
  EXPECT_EQ(value("SELECT version || '/' || content_hash FROM files"), "1/" + core::sha256_hex("hello"));

  // A chunk of the stored version is kept; an index past its chunk count is refused, the event accepted.
  auto chunk = [&](int index) {
    return event("file_chunk", core::new_id(), sync::EventOp::Append,
                 json::Value{{"file_id", file.to_string()},
                             {"version", 1},
                             {"chunk_index", index},
                             {"chunk_count", 2},
                             {"content_hash", core::sha256_hex("hello")},
                             {"data_base64", core::encode_base64("hel")}});
  };
  EXPECT_EQ(push(chunk(0)), 1u);
  EXPECT_EQ(push(chunk(1)), 1u);
  EXPECT_EQ(value("SELECT string_agg(chunk_index || ':' || encode(data, 'escape'), ',') FROM file_chunks"),
            "0:hel");

  EXPECT_EQ(push(event("file", file, sync::EventOp::Delete, hash_only())), 1u);
  EXPECT_EQ(count("file_archives"), "1");
  EXPECT_EQ(push(event("file", file, sync::EventOp::Restore, hash_only())), 1u);
  EXPECT_EQ(value("SELECT deleted_at FROM files"), "NULL");
}

// A file whose content does not match its hash is accepted without rows; a store whose database fails
// (a trigger standing for it) fails the push, and nothing of the event is logged.
TEST_F(MaterialiseTest, AFileTheStoreCannotTakeStaysAcceptedAFaultingStoreFailsThePush) {
  EXPECT_EQ(push(event("file", core::new_id(), sync::EventOp::Create,
                       file_payload("hello", core::sha256_hex("other")))),
            1u);
  EXPECT_EQ(count("files"), "0");
  exec(
      "CREATE FUNCTION refuse_version() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN RAISE EXCEPTION 'version store offline'; END $$");
  exec(
      "CREATE TRIGGER refuse_version BEFORE INSERT ON file_versions FOR EACH ROW EXECUTE FUNCTION "
      "refuse_version()");
  store::SyncEngine engine;
  std::vector<sync::NewEvent> events{
      event("file", core::new_id(), sync::EventOp::Create, file_payload("hi", core::sha256_hex("hi")))};
  auto out = atomically([&](pqxx::dbtransaction& tx) { return engine.push(tx, session, events); });
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().store_error(), nullptr) << out.error().text();
  EXPECT_EQ(count("sync_events"), "1");
  EXPECT_EQ(count("files"), "0");
  EXPECT_EQ(count("file_versions"), "0");
}

TEST_F(MaterialiseTest, MemoryConflictIsResolvedWithTheChoiceInItsCanonicalForm) {
  auto item = core::new_id();
  auto memory = [&](json::Value value, json::Value base) {
    return event(
        "memory_item", item, sync::EventOp::Update,
        json::Value{
            {"kind", "fact"}, {"key", "city"}, {"value", std::move(value)}, {"base_value", std::move(base)}});
  };
  EXPECT_EQ(push(memory("Paris", nullptr)), 1u);
  EXPECT_EQ(push(memory("Rome", "Oslo")), 1u);
  auto conflict = value("SELECT id FROM memory_conflicts WHERE state = 'open'");
  ASSERT_NE(conflict, "<no row>");

  auto resolution = [&](const char* choice, json::Value pushed_value) {
    return event("memory_conflict", core::new_id(), sync::EventOp::Update,
                 json::Value{{"conflict_id", conflict},
                             {"item_id", item.to_string()},
                             {"choice", choice},
                             {"value", std::move(pushed_value)}});
  };
  // The pushed value is ignored: the centre recomputes it.
  EXPECT_EQ(push(resolution("B", "something else")), 1u);
  EXPECT_EQ(value("SELECT resolution->>'choice' FROM memory_conflicts"), "second");
  EXPECT_EQ(value("SELECT value #>> '{}' FROM memory_items"), "Rome");
  EXPECT_EQ(value("SELECT conflict_state FROM memory_items"), "resolved");

  // A second conflict settled by "both"; a resolution of a closed conflict is accepted and changes nothing.
  EXPECT_EQ(push(memory("Lima", "Oslo")), 1u);
  auto second = value("SELECT id FROM memory_conflicts WHERE state = 'open'");
  EXPECT_EQ(push(resolution("b", nullptr)), 1u);
  EXPECT_EQ(value("SELECT value #>> '{}' FROM memory_items"), "Rome");
  conflict = second;
  EXPECT_EQ(push(resolution("both", nullptr)), 1u);
  EXPECT_EQ(value("SELECT resolution->>'choice' FROM memory_conflicts WHERE id = '" + second + "'"), "merge");
  EXPECT_EQ(count("memory_versions"), "3");
}

// Two devices' replicas in one process, with the centre's log in between: memories merge, conflict,
// resolve; files version, archive and restore; and search finds what was written.

#include <gtest/gtest.h>

#include "kiv-core/base64.hpp"
#include "replica/conflicts.hpp"
#include "replica/files.hpp"
#include "replica/memory.hpp"
#include "replica/search.hpp"
#include "replica/tests/helpers.hpp"

namespace kiv::replica::test {
namespace {

// The homes come before the devices because the devices take their database paths from them.
struct TwoReplicas : ::testing::Test {
  TempHome home_a;
  TempHome home_b;
  Device a{home_a.db()};
  Device b{home_b.db()};
  Centre centre;

  void SetUp() override {
    // Both files exist before the first change.
    (void)a.connect();
    (void)b.connect();
  }

  // A local write of a memory as the memory routes make it: an update names the current value as base.
  sync::NewEvent write_memory(const Device& device, std::string kind, std::string key, std::string value) {
    // Looks the key up first, since the answer decides three things: the item id, the operation
    // and the base. Reusing the stored id makes an edit on either side an edit of the same memory.
    auto db = device.connect();
    auto current = must(find_memory_by_key(db, *core::parse_memory_kind(kind), key));
    const core::Uuid item = current ? current->id : core::new_id();
    std::optional<json::Value> base;
    // A new item has no base. For an update, the base is what lets a receiver tell which fields
    // the writer changed.
    if (current) base = current->value;
    return device.record("memory_item", item, current ? sync::EventOp::Update : sync::EventOp::Create,
                         payload(memory_payload(kind, key, js(value), base)));
  }

  // Looks among facts only. A missing memory makes value() throw, which fails the test.
  MemoryItem memory(const Device& device, std::string key) {
    auto db = device.connect();
    return must(find_memory_by_key(db, core::MemoryKind::Fact, key)).value();
  }
  // Counts resolved conflicts as well as open ones, so the number shows whether a repeated event
  // made a second row.
  std::int64_t conflicts(const Device& device) {
    auto db = device.connect();
    return scalar(db, "SELECT COUNT(*) FROM memory_conflicts");
  }

  // The payload says version 1 whatever is written. The tests still expect version 2 after a
  // second write, so the replica must count versions itself.
  sync::NewEvent write_file(const Device& device, const core::Uuid& file, sync::EventOp op,
                            std::optional<std::string> content,
                            std::optional<core::Uuid> archive = std::nullopt) {
    sync::FilePayload p;
    p.name = "plan.md";
    if (content) p.content_base64 = core::encode_base64(std::string_view(*content));
    p.archive_id = archive;
    p.version = 1;
    return device.record("file", file, op, payload(p));
  }
  std::string read(const Device& device, const core::Uuid& file,
                   std::optional<std::uint32_t> version = std::nullopt) {
    auto db = device.connect();
    auto c = read_file_content(db, file, version);
    if (!c) return failure(c);
    return *c ? std::string((*c)->content.begin(), (*c)->content.end()) : "<none>";
  }
};

TEST_F(TwoReplicas, ConcurrentObjectEditsMergeOnBothSides) {
  // Synced before the edits, so both sides hold the same item under one id and start from the same
  // base.
  write_memory(a, "fact", "profile", R"({"city":"Oslo","name":"Ann"})");
  centre.sync(a, b);
  EXPECT_EQ(memory(b, "profile").id, memory(a, "profile").id);

  // From the base Oslo and Ann, A changes only the city and B only the name. No field was changed
  // twice, so the result is Bergen and Anna.
  write_memory(a, "fact", "profile", R"({"city":"Bergen","name":"Ann"})");
  write_memory(b, "fact", "profile", R"({"city":"Oslo","name":"Anna"})");
  centre.sync(a, b);
  centre.sync(a, b);
  for (const Device* device : {&a, &b}) {
    auto merged = memory(*device, "profile");
    EXPECT_EQ(json::to_text(merged.value), R"({"city":"Bergen","name":"Anna"})");
    // Version 1 is the creation, 2 the device's own edit and 3 the merge.
    EXPECT_EQ(merged.current_version, 3);
    EXPECT_EQ(merged.conflict_state, "none");
    EXPECT_EQ(conflicts(*device), 0);
  }
}

TEST_F(TwoReplicas, ScalarConflictsAreReviewedAndResolved) {
  write_memory(a, "fact", "drink", R"("tea")");
  centre.sync(a, b);
  // Both edits start from "tea" and replace the whole value, so there are no separate fields to
  // merge.
  auto from_a = write_memory(a, "fact", "drink", R"("coffee")");
  auto from_b = write_memory(b, "fact", "drink", R"("juice")");
  centre.sync(a, b);

  // Each side keeps its own value and holds one open conflict of its own.
  for (const Device* device : {&a, &b}) {
    auto db = device->connect();
    auto open = must(list_conflicts(db, true, 200));
    ASSERT_EQ(open.size(), 1u);
    const bool is_a = device == &a;
    const auto& incoming = is_a ? from_b : from_a;
    // The first value is the device's own and the second the incoming one, so the two sides hold
    // mirrored conflicts.
    EXPECT_EQ(json::to_text(open[0].first_value), is_a ? R"("coffee")" : R"("juice")");
    EXPECT_EQ(json::to_text(open[0].second_value), is_a ? R"("juice")" : R"("coffee")");
    ASSERT_EQ(open[0].candidates.size(), 2u);
    EXPECT_EQ(open[0].candidates[1].source_event_id, incoming.event_id);
    EXPECT_EQ(open[0].candidates[1].author_device_id, is_a ? b.device_id : a.device_id);
    EXPECT_EQ(open[0].candidates[1].hlc_wall_ms, incoming.hlc_wall_ms);
    EXPECT_EQ(open[0].candidates[0].hlc_wall_ms, (is_a ? from_a : from_b).hlc_wall_ms);
    auto kept = memory(*device, "drink");
    EXPECT_EQ(kept.conflict_state, "open");
    // Creation and own edit make 2; opening a conflict does not raise the version.
    EXPECT_EQ(kept.current_version, 2);
  }

  // An overlapping pull from the start delivers every event again: no second conflict anywhere.
  {
    auto db = a.connect();
    // Moving the cursor back to 0 makes the next pull start over with events already applied.
    must(save_cursor(db, 0));
  }
  centre.pull(a, 3);
  EXPECT_EQ(conflicts(a), 1);
  EXPECT_EQ(memory(a, "drink").current_version, 2);

  // A resolves its conflict locally and publishes the resolution; B holds no conflict of that id.
  auto db_a = a.connect();
  const auto conflict_a = must(list_conflicts(db_a, true, 1)).at(0);
  // Second is the incoming value, B's "juice". Applying it is a new version, so 2 becomes 3.
  auto resolved =
      must(resolve_memory_conflict(db_a, conflict_a.id, core::ConflictChoice::Second, std::nullopt));
  EXPECT_EQ(json::to_text(resolved.value), R"("juice")");
  EXPECT_EQ(resolved.current_version, 3);
  sync::ConflictResolutionPayload published;
  published.conflict_id = conflict_a.id;
  published.item_id = resolved.id;
  published.choice = "second";
  published.value = resolved.value;
  a.record("memory_conflict", conflict_a.id, sync::EventOp::Update, payload(published));
  centre.sync(a, b);
  // B's conflict over the same item has an id of its own, so A's resolution does not close it.
  EXPECT_EQ(memory(b, "drink").conflict_state, "open");
  EXPECT_EQ(memory(a, "drink").current_version, 3);

  // A resolution of B's own conflict, made elsewhere, is applied once, however often it arrives.
  auto db_b = b.connect();
  const auto conflict_b = must(list_conflicts(db_b, true, 1)).at(0);
  // The copy keeps the item id, which both sides share, and the value "juice". The choice becomes
  // "first" because "juice" is B's own value, and so the first one in B's conflict.
  sync::ConflictResolutionPayload for_b = published;
  for_b.conflict_id = conflict_b.id;
  for_b.choice = "first";
  // A third device that only pushes, so the resolution reaches B as a foreign event.
  TempHome home_c;
  Device c{home_c.db()};
  c.record("memory_conflict", conflict_b.id, sync::EventOp::Update, payload(for_b));
  centre.push(c);
  centre.pull(b);
  auto settled = memory(b, "drink");
  EXPECT_EQ(json::to_text(settled.value), R"("juice")");
  EXPECT_EQ(settled.current_version, 3);
  EXPECT_EQ(settled.conflict_state, "resolved");
  // Delivers the resolution a second time. Applied again, it would raise the version to 4.
  must(save_cursor(db_b, 0));
  centre.pull(b);
  EXPECT_EQ(memory(b, "drink").current_version, 3);
  EXPECT_EQ(must(get_conflict(db_b, conflict_b.id))->state, "resolved");
  EXPECT_EQ(conflicts(b), 1);
}

TEST_F(TwoReplicas, FilesVersionArchiveRestoreAndVerify) {
  const auto file = core::new_id();
  write_file(a, file, sync::EventOp::Create, "first draft");
  write_file(a, file, sync::EventOp::Update, "second draft");
  centre.sync(a, b);
  centre.sync(a, b);
  for (const Device* device : {&a, &b}) {
    EXPECT_EQ(read(*device, file), "second draft");
    EXPECT_EQ(read(*device, file, 1), "first draft");
    auto db = device->connect();
    EXPECT_EQ(must(list_file_versions(db, file, 200)).size(), 2u);
  }
  {
    auto db = b.connect();
    auto record = must(get_file(db, file)).value();
    // Two although both payloads said 1.
    EXPECT_EQ(record.version, 2);
    EXPECT_EQ(record.seq, 2);
  }

  // The archive id travels in the event, so B files the archive under the same id as A.
  const auto archive = core::new_id();
  write_file(a, file, sync::EventOp::Delete, std::nullopt, archive);
  centre.sync(a, b);
  {
    auto db = b.connect();
    EXPECT_TRUE(must(list_files(db, false, 500)).empty());
    EXPECT_EQ(text_of_query(db, "SELECT id FROM file_archives"), archive.to_string());
  }
  // Names neither content nor archive. The archive row stays, marked with restored_at, and the
  // last content is readable again.
  write_file(a, file, sync::EventOp::Restore, std::nullopt);
  centre.sync(a, b);
  {
    auto db = b.connect();
    EXPECT_EQ(must(list_files(db, false, 500)).size(), 1u);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM file_archives WHERE restored_at IS NOT NULL"), 1);
    // Damages the current version on B alone. The stored checksum no longer fits, so B must refuse
    // the read while A still returns the text.
    exec(db, "UPDATE file_versions SET content = X'00' WHERE version = 2");
  }
  EXPECT_EQ(read(b, file), "file version 2 failed checksum verification");
  EXPECT_EQ(read(a, file), "second draft");
}

TEST_F(TwoReplicas, SearchFindsAReplicatedMemory) {
  write_memory(a, "fact", "user.name", R"("tea")");
  centre.sync(a, b);
  auto db = b.connect();
  SearchCache cache;
  auto hits = must(search_memories(db, "user.name", 10, cache));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].item.key, "user.name");
  // The same score as for a memory written locally with this key and value: replication must not
  // change what is searched.
  EXPECT_NEAR(hits[0].score, 0.8197f, 1e-4);
}

}  // namespace
}  // namespace kiv::replica::test

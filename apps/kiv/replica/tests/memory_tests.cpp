/*
 * Applies replicated memory events to a temporary database and checks the item, version and
 * conflict rows they leave. The fixture holds one remote author, a current entity id and a running
 * sequence number; a test builds an event from them, applies it, then reads the result back
 * through the query functions or plain SQL. Tests reassign the current entity id to aim later
 * events, and the item lookup, at another item. An applied event adds a version, opens a conflict
 * that leaves the value alone, or changes nothing when it is a repeat. Rows are damaged with raw
 * SQL where no event could produce the state.
 */
#include <gtest/gtest.h>

#include "replica/conflicts.hpp"
#include "replica/memory.hpp"
#include "replica/tests/helpers.hpp"

namespace kiv::replica::test {
namespace {

// home must stay declared before db, because the initializer of db takes its path from home.
// Members are destroyed in reverse, so the connection also goes first.
struct MemoryTest : ::testing::Test {
  TempHome home;
  sqlite::Connection db = open_db(home.db());
  core::Uuid remote = core::new_id();
  core::Uuid item_id = core::new_id();
  // Raised before use, so the first event of a test carries seq 1. Building an event uses up a
  // number even if the event is never applied.
  std::int64_t seq = 0;

  // Reads item_id at the moment of the call, so a test must set it before building the event. The
  // default stamp 5000.1 lies after the 1000.0 that start() uses. The op is Update even for the
  // event that creates the item.
  sync::SyncEvent event(const sync::MemoryPayload& p, std::int64_t wall = 5000, std::uint32_t counter = 1) {
    return sync_event(++seq, remote, "memory_item", item_id, sync::EventOp::Update, payload(p), wall,
                      counter);
  }
  core::Status apply(const sync::SyncEvent& e) { return apply_one(db, e); }
  // Looks under the current item_id and throws when no item is stored there, so it cannot be used
  // after item_id has been pointed at an id that was never filed.
  MemoryItem item() { return must(get_memory(db, item_id)).value(); }
  // A table name cannot be bound as an SQL parameter, so it is joined into the text; callers pass
  // literals.
  std::int64_t count(std::string_view table) {
    return scalar(db, "SELECT COUNT(*) FROM " + std::string(table));
  }

  // A local value {v} at version 1, written by a first event.
  void start(std::string value) { must(apply(event(memory_payload("fact", "x", js(value)), 1000, 0))); }
};

TEST_F(MemoryTest, AFirstEventCreatesVersionOneAndARepeatChangesNothing) {
  auto p = memory_payload("fact", "x", js(R"({"a":1})"));
  p.summary = "the x";
  // The stamp 1234.7 differs from the defaults, so finding it in the version row shows it was
  // taken from this event.
  auto first = event(p, 1234, 7);
  must(apply(first));
  auto created = item();
  EXPECT_EQ(created.current_version, 1);
  EXPECT_EQ(created.conflict_state, "none");
  EXPECT_EQ(created.created_at, created.updated_at);
  EXPECT_EQ(created.summary, "the x");
  EXPECT_EQ(created.seq, 1);
  // The item row exists by now, so an absent text here means the column is NULL.
  EXPECT_EQ(text_of_query(db, "SELECT embedding_json FROM memory_items"), std::nullopt);
  auto versions = must(list_memory_versions(db, item_id, 200));
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].author_device_id, remote);
  EXPECT_EQ(versions[0].source_event_id, first.event_id);
  EXPECT_EQ(versions[0].hlc_wall_ms, 1234);
  EXPECT_EQ(versions[0].hlc_counter, 7u);
  EXPECT_EQ(text_of_query(db, "SELECT created_at FROM memory_versions"),
            text_of_query(db, "SELECT created_at FROM memory_items"));

  must(apply(first));
  // An unchanged time shows that the item row was not rewritten, which the version count alone
  // would not reveal.
  EXPECT_EQ(item().updated_at, created.updated_at);
  EXPECT_EQ(count("memory_versions"), 1);
}

TEST_F(MemoryTest, MergesAgainstTheLocalValue) {
  struct Case {
    std::string name;
    std::string local;
    std::optional<std::string> base;
    std::string incoming;
    std::string expected;
  };
  // In the last case the base is a=1, b=1. The local side changed a to 2 and the incoming side
  // changed b to 2, so the two changes do not touch and the result takes both.
  for (const Case& c : std::vector<Case>{
           {"no base fast-forwards", "1", std::nullopt, "2", "2"},
           {"base equal to local", "1", "1", "2", "2"},
           {"incoming unchanged from base", "3", "1", "1", "3"},
           {"members merge", R"({"a":2,"b":1})", R"({"a":1,"b":1})", R"({"a":1,"b":2})", R"({"a":2,"b":2})"},
       }) {
    // A new entity id together with the case name as key keeps a case from finding the item of an
    // earlier one by id or by kind and key.
    item_id = core::new_id();
    must(apply(event(memory_payload("fact", c.name, js(c.local)))));
    std::optional<json::Value> base;
    if (c.base) base = js(*c.base);
    auto second = event(memory_payload("fact", c.name, js(c.incoming), base), 9000, 4);
    must(apply(second));
    auto merged = item();
    EXPECT_EQ(json::to_text(merged.value), c.expected) << c.name;
    // Even when the incoming value equals the base and the local 3 stays, the event is recorded as
    // version 2 and its stamp moves to the item.
    EXPECT_EQ(merged.current_version, 2) << c.name;
    EXPECT_EQ(merged.conflict_state, "none") << c.name;
    EXPECT_EQ(merged.hlc_wall_ms, 9000) << c.name;
    auto newest = must(list_memory_versions(db, item_id, 1));
    EXPECT_EQ(newest[0].source_event_id, second.event_id) << c.name;
  }
  EXPECT_EQ(count("memory_conflicts"), 0);
}

TEST_F(MemoryTest, AScalarDisagreementOpensOneConflictAndKeepsTheLocalValue) {
  start(R"("y")");
  // Base x, local y and incoming z all differ, and a scalar has no members that could be merged
  // separately.
  auto incoming = event(memory_payload("fact", "x", js(R"("z")"), js(R"("x")")), 7000, 3);
  must(apply(incoming));
  auto kept = item();
  EXPECT_EQ(json::to_text(kept.value), R"("y")");
  EXPECT_EQ(kept.current_version, 1);
  EXPECT_EQ(kept.conflict_state, "open");
  // The item takes the seq of the conflicting event although its value and version stay.
  EXPECT_EQ(kept.seq, incoming.seq);
  EXPECT_EQ(count("memory_versions"), 1);

  auto conflicts = must(list_conflicts(db, true, 200));
  ASSERT_EQ(conflicts.size(), 1u);
  const auto& c = conflicts[0];
  EXPECT_EQ(c.item_id, item_id);
  EXPECT_EQ(c.key, "x");
  // The first value is the local one and the second the incoming one.
  EXPECT_EQ(json::to_text(c.base_value) + json::to_text(c.first_value) + json::to_text(c.second_value),
            R"("x""y""z")");
  ASSERT_EQ(c.candidates.size(), 2u);
  // No field name means the values disagree as a whole. The local candidate names no author or
  // event and carries only the stamp from start().
  EXPECT_EQ(c.candidates[0].field, std::nullopt);
  EXPECT_EQ(c.candidates[0].author_device_id, std::nullopt);
  EXPECT_EQ(c.candidates[0].source_event_id, std::nullopt);
  EXPECT_EQ(c.candidates[0].hlc_wall_ms, 1000);
  EXPECT_EQ(c.candidates[1].author_device_id, remote);
  EXPECT_EQ(c.candidates[1].source_event_id, incoming.event_id);
  EXPECT_EQ(c.candidates[1].hlc_wall_ms, 7000);
  EXPECT_EQ(c.candidates[1].hlc_counter, 3u);
  EXPECT_EQ(scalar(db, "SELECT hlc_wall_ms FROM memory_conflicts"), 7000);

  // Delivered again (an overlapping pull, a live frame): no second conflict.
  must(apply(incoming));
  EXPECT_EQ(count("memory_conflicts"), 1);
  EXPECT_EQ(count("memory_versions"), 1);
}

// A conflict is read back from its stored candidates, which nest each value two levels deeper: a value
// as deep as a request may bring would open a conflict no reader could take, so the event that would
// open it is refused with the reason, as what it brings, and the item stays as it was.
TEST_F(MemoryTest, AConflictWhoseCandidatesCouldNotBeReadBackIsNotOpened) {
  // The number sits in 127 arrays, which is still accepted as a value; two more levels make 129.
  // The incoming value is a plain string, so the depth comes from the local candidate alone.
  start(std::string(127, '[') + "1" + std::string(127, ']'));
  auto incoming = event(memory_payload("fact", "x", js(R"("z")"), js(R"("x")")), 7000, 3);
  const std::string refused = failure(apply(incoming));
  EXPECT_NE(refused.find("recursion limit exceeded"), std::string::npos) << refused;
  EXPECT_EQ(count("memory_conflicts"), 0);
  EXPECT_EQ(item().conflict_state, "none");
  // Checks that the listing succeeds, not that it returns something.
  EXPECT_TRUE(list_conflicts(db, false, 10));
}

TEST_F(MemoryTest, EveryDisagreeingMemberGetsItsPairOfCandidates) {
  start(R"({"a":2,"b":3})");
  // Both members changed on both sides: a went from 1 to 2 here and to 4 there, b from 1 to 3 and
  // to 5. The candidates come member by member, local before incoming.
  must(apply(event(memory_payload("fact", "x", js(R"({"a":4,"b":5})"), js(R"({"a":1,"b":1})")))));
  auto conflict = must(list_conflicts(db, false, 10)).at(0);
  std::vector<std::string> seen;
  for (const auto& candidate : conflict.candidates)
    seen.push_back(candidate.field.value_or("-") + "=" + json::to_text(candidate.value));
  EXPECT_EQ(seen, (std::vector<std::string>{"a=2", "a=4", "b=3", "b=5"}));
}

TEST_F(MemoryTest, KindAndKeyFindTheLocalItemUnderItsOwnId) {
  start("1");
  const auto local_id = item_id;
  // From here events carry an id the database does not know, so only kind and key can lead to the
  // stored item.
  item_id = core::new_id();
  auto other = event(memory_payload("fact", "x", js("2")));
  must(apply(other));
  EXPECT_EQ(count("memory_items"), 1);
  auto local = must(get_memory(db, local_id)).value();
  EXPECT_EQ(local.current_version, 2);
  EXPECT_EQ(json::to_text(local.value), "2");
  EXPECT_EQ(must(find_memory_by_key(db, core::MemoryKind::Fact, "x"))->id, local_id);
  EXPECT_EQ(must(find_memory_by_key(db, core::MemoryKind::Project, "x")), std::nullopt);
  EXPECT_EQ(must(list_memory_versions(db, local_id, 2)).size(), 2u);
  EXPECT_TRUE(must(list_memory_versions(db, item_id, 2)).empty());

  // Kind names are matched by case. The key y is new, so an event wrongly let through would raise
  // the item count checked below.
  for (const char* kind : {"Fact", "note"}) {
    EXPECT_EQ(failure(apply(event(memory_payload(kind, "y", js("1"))))),
              std::string("invalid replicated memory kind ") + kind);
  }
  EXPECT_EQ(count("memory_items"), 1);
}

// A delivered event is known as applied wherever its version row was filed: under the item of its
// entity id, under the item of its kind and key, or under the item of a conflict that a resolution with
// the same event id closed. The lookup through the items' key answers as a search of every version.
TEST_F(MemoryTest, ARepeatIsFoundUnderTheItemItWasFiledWith) {
  std::vector<std::pair<sync::SyncEvent, sync::MemoryPayload>> seen;
  // Sets item_id first because event() reads it, and keeps the event with its payload so that both
  // lookups can be asked about it later.
  auto deliver = [&](sync::MemoryPayload p, const core::Uuid& entity) {
    item_id = entity;
    auto e = event(p);
    must(apply(e));
    seen.emplace_back(e, std::move(p));
    return e;
  };
  auto expect_same_answers = [&](const char* step) {
    for (const auto& [e, p] : seen) {
      EXPECT_EQ(must(memory_item_event_applied(db, e, p)), must(memory_event_applied(db, e.event_id)))
          << step;
    }
  };

  // Filed by kind and key under the local item, whose id the event does not carry.
  start("1");
  const auto local_id = item_id;
  const auto stranger = core::new_id();
  auto by_key = deliver(memory_payload("fact", "x", js("2")), stranger);
  // Then another memory is born under that entity id: the repeat still counts as applied.
  deliver(memory_payload("fact", "y", js("3")), stranger);
  expect_same_answers("filed by key");
  must(apply(by_key));
  // One version from start(), one filed by key and one for y. Applying the repeat again would have
  // added a fourth.
  EXPECT_EQ(count("memory_versions"), 3);
  EXPECT_EQ(must(get_memory(db, local_id))->current_version, 2);
  EXPECT_EQ(must(get_memory(db, stranger))->current_version, 1);

  // A conflict closed by a resolution whose event id a later memory event carries.
  item_id = local_id;
  // The local value is 2 by now, so base 4 and incoming 5 differ from it and from each other,
  // which opens the conflict.
  must(apply(event(memory_payload("fact", "x", js("5"), js("4")))));
  auto conflicts = must(list_conflicts(db, true, 1));
  ASSERT_EQ(conflicts.size(), 1u);
  sync::ConflictResolutionPayload r;
  r.conflict_id = conflicts[0].id;
  r.item_id = local_id;
  r.choice = "second";
  r.value = js("5");
  auto resolution = sync_event(++seq, remote, "memory_conflict", conflicts[0].id, sync::EventOp::Update,
                               payload(r), 6000, 0);
  must(apply(resolution));
  item_id = core::new_id();
  auto same_id = event(memory_payload("fact", "z", js("6")));
  // The id is replaced after building, so this memory event looks like a repeat of the resolution.
  same_id.event_id = resolution.event_id;
  seen.emplace_back(same_id, memory_payload("fact", "z", js("6")));
  // This event is never applied and its kind is not a known one, so the lookup by key has no item
  // to go by and must still agree with the full search.
  seen.emplace_back(event(memory_payload("Fact", "x", js("7"))), memory_payload("Fact", "x", js("7")));
  expect_same_answers("closed conflict");
  must(apply(same_id));
  // The apply succeeded without storing anything, because the event id already counted as applied.
  EXPECT_EQ(must(find_memory_by_key(db, core::MemoryKind::Fact, "z")), std::nullopt);
}

TEST_F(MemoryTest, RowReading) {
  start("1");
  must(apply(event(memory_payload("fact", "x", js("2")))));
  must(apply(event(memory_payload("fact", "x", js("3")))));
  auto versions = must(list_memory_versions(db, item_id, 2));
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].version, 3);
  EXPECT_EQ(versions[1].version, 2);

  // Item reads tolerate this damage: broken JSON reads as null, an unknown conflict state as none,
  // and an unreadable time does not fail the read.
  exec(db, "UPDATE memory_items SET value_json = '{broken', conflict_state = 'none?', updated_at = 'later'");
  auto damaged = item();
  EXPECT_TRUE(damaged.value.is_null());
  EXPECT_EQ(damaged.conflict_state, "none");
  // Version reads are strict, so one broken value among the rows fails the whole list.
  exec(db, "UPDATE memory_versions SET value_json = '{broken' WHERE version = 2");
  EXPECT_EQ(failure(list_memory_versions(db, item_id, 5))
                .rfind("could not read memory versions: Conversion error from type Text at index: 1", 0),
            0u);
  // An unknown kind is an error for items too, and each of the three readers puts its own prefix
  // before it. Finding the prefix by rfind from position 0 means the text starts with it.
  exec(db, "UPDATE memory_items SET kind = 'Fact'");
  EXPECT_EQ(failure(get_memory(db, item_id)),
            "could not read memory: Conversion error from type Text at index: 1, unknown memory kind: Fact");
  EXPECT_EQ(failure(list_memories(db, 10)).rfind("could not list memories: ", 0), 0u);
  EXPECT_EQ(failure(get_local_memory(db, item_id)).rfind("could not read local memory: ", 0), 0u);
}

}  // namespace
}  // namespace kiv::replica::test

/*
 * Conflicts between two values of a memory item, closed by a local call or by a replicated event.
 * Each test opens its conflicts through the fixture, which applies a create and then an update
 * whose base differs from the value held, and then checks the item, its versions and the
 * conflict's row together. Some tests damage the rows with plain SQL to reach states that events
 * do not give, and one races two connections for the write lock.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>

#include "replica/conflicts.hpp"
#include "replica/memory.hpp"
#include "replica/not_applied.hpp"
#include "replica/tests/helpers.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::replica::test {
namespace {

// The helpers share item_id and seq: open() points item_id at a new item, and resolution() and
// item() then mean that one, so a test finishes with one conflict before it opens the next.
struct ConflictsTest : ::testing::Test {
  // Declared before db, so the connection is closed before the home goes.
  TempHome home;
  sqlite::Connection db = open_db(home.db());
  core::Uuid remote = core::new_id();
  core::Uuid item_id = core::new_id();
  std::int64_t seq = 0;

  core::Status apply(const sync::SyncEvent& e) { return apply_one(db, e); }

  // Opens a conflict of `local` against `incoming` over `base`; returns its id.
  core::Uuid open(std::string base, std::string local, std::string incoming) {
    item_id = core::new_id();
    // seq grows with each event made, so every item opened gets a key of its own: k0 for the
    // first, k2 for one opened right after it.
    const std::string key = "k" + std::to_string(seq);
    must(apply(sync_event(++seq, remote, "memory_item", item_id, sync::EventOp::Create,
                          payload(memory_payload("fact", key, js(local))), 1000, 0)));
    // The last argument is the base the sender started from. It differs from the local value just
    // stored, so the update opens a conflict and the item keeps its local value at version 1.
    must(apply(sync_event(++seq, remote, "memory_item", item_id, sync::EventOp::Update,
                          payload(memory_payload("fact", key, js(incoming), js(base))), 2000, 5)));
    // Lists open conflicts only. The tests close one before opening another, so the single row is
    // the new one.
    auto conflicts = must(list_conflicts(db, true, 1));
    return conflicts.at(0).id;
  }

  sync::SyncEvent resolution(const core::Uuid& conflict, std::string choice,
                             std::optional<std::string> field = std::nullopt) {
    sync::ConflictResolutionPayload p;
    p.conflict_id = conflict;
    p.item_id = item_id;
    p.choice = std::move(choice);
    p.field = std::move(field);
    // Unlike any candidate on purpose, to show whether a result came from the candidates or from
    // the event.
    p.value = js(R"({"sent":true})");
    return sync_event(++seq, remote, "memory_conflict", conflict, sync::EventOp::Update, payload(p), 3000, 1);
  }

  MemoryItem item() { return must(get_memory(db, item_id)).value(); }
  MemoryConflict conflict(const core::Uuid& id) { return must(get_conflict(db, id)).value(); }
};

// Both sides changed both fields, so email and name each need a decision and a choice for one
// leaves the other undecided.
constexpr const char* kBase = R"({"email":"a@x","name":"Ann"})";
constexpr const char* kLocal = R"({"email":"b@x","name":"Anna"})";
constexpr const char* kIncoming = R"({"email":"c@x","name":"Annie"})";

TEST_F(ConflictsTest, ALocalResolutionOfOneFieldDismissesTheOthers) {
  const auto id = open(kBase, kLocal, kIncoming);
  // A local call refuses a field that the conflict does not have, and the item stays at version 1.
  EXPECT_EQ(failure(resolve_memory_conflict(db, id, core::ConflictChoice::Second, "phone")),
            "conflict has no field named phone");
  EXPECT_EQ(item().current_version, 1);

  auto resolved = must(resolve_memory_conflict(db, id, core::ConflictChoice::Second, "name"));
  // The second candidate gives the name, Annie; email was not chosen and falls back to the base,
  // a@x, not to the local b@x.
  EXPECT_EQ(json::to_text(resolved.value), R"({"email":"a@x","name":"Annie"})");
  EXPECT_EQ(resolved.current_version, 2);
  EXPECT_EQ(resolved.conflict_state, "resolved");
  auto stored = item();
  EXPECT_EQ(json::to_text(stored.value), json::to_text(resolved.value));
  EXPECT_EQ(stored.hlc_wall_ms, 1000);  // the clock stamp stays
  auto version = must(list_memory_versions(db, item_id, 1)).at(0);
  EXPECT_EQ(version.version, 2);
  // No event stands behind a local resolution, so its version has no author, no source event and a
  // zero stamp.
  EXPECT_EQ(version.author_device_id, std::nullopt);
  EXPECT_EQ(version.source_event_id, std::nullopt);
  EXPECT_EQ(version.hlc_wall_ms, 0);
  auto closed = conflict(id);
  EXPECT_EQ(closed.state, "resolved");
  EXPECT_TRUE(closed.resolved_at.has_value());
  EXPECT_EQ(json::to_text(*closed.resolution),
            R"({"choice":"second","field":"name","value":{"email":"a@x","name":"Annie"}})");
  EXPECT_TRUE(must(list_conflicts(db, true, 10)).empty());
  EXPECT_EQ(must(list_conflicts(db, false, 10)).size(), 1u);

  // A closed conflict is refused even with another choice, and no further version is made.
  EXPECT_EQ(failure(resolve_memory_conflict(db, id, core::ConflictChoice::First, std::nullopt)),
            "conflict " + id.to_string() + " is already resolved");
  EXPECT_EQ(item().current_version, 2);
  const auto unknown = core::new_id();
  EXPECT_EQ(failure(resolve_memory_conflict(db, unknown, core::ConflictChoice::First, std::nullopt)),
            "conflict " + unknown.to_string() + " not found");
  // Reading an unknown id gives an empty result, where resolving it is an error.
  EXPECT_EQ(must(get_conflict(db, unknown)), std::nullopt);
}

TEST_F(ConflictsTest, InsideACallersTransactionTheResolutionRollsBackWithIt) {
  const auto id = open(R"("x")", R"("y")", R"("z")");
  {
    auto tx = sqlite::Transaction::begin(db, sqlite::Behavior::Immediate);
    ASSERT_TRUE(tx.has_value());
    auto resolved = must(resolve_memory_conflict(db, id, core::ConflictChoice::First, std::nullopt));
    EXPECT_EQ(resolved.current_version, 2);
    // The resolution must work inside the transaction it finds and leave it open; had it
    // committed, the rollback below could not undo it.
    EXPECT_TRUE(db.in_transaction());
  }  // dropped: rolled back
  EXPECT_EQ(conflict(id).state, "open");
  EXPECT_EQ(item().current_version, 1);

  auto tx = sqlite::Transaction::begin(db, sqlite::Behavior::Immediate);
  ASSERT_TRUE(tx.has_value());
  must(resolve_memory_conflict(db, id, core::ConflictChoice::Second, std::nullopt));
  ASSERT_TRUE(tx->commit().has_value());
  EXPECT_EQ(conflict(id).state, "resolved");
  EXPECT_EQ(json::to_text(item().value), R"("z")");
}

TEST_F(ConflictsTest, DismissAndMergeOfAWholeValue) {
  const auto dismissed = open(R"("x")", R"("y")", R"("z")");
  auto item_after = must(resolve_memory_conflict(db, dismissed, core::ConflictChoice::Dismiss, std::nullopt));
  // Dismissing goes back to the base "x", not to the local "y" that the item held.
  EXPECT_EQ(json::to_text(item_after.value), R"("x")");
  EXPECT_EQ(item().conflict_state, "dismissed");
  EXPECT_EQ(conflict(dismissed).state, "dismissed");
  EXPECT_EQ(json::to_text(*conflict(dismissed).resolution),
            R"({"choice":"dismiss","field":null,"value":"x"})");

  const auto merged = open("[1]", "[1,2]", "[1,3]");
  // The merge keeps what each side added to the base [1]: 2 from the local list and 3 from the
  // incoming one.
  EXPECT_EQ(json::to_text(
                must(resolve_memory_conflict(db, merged, core::ConflictChoice::Merge, std::nullopt)).value),
            "[1,2,3]");
}

TEST_F(ConflictsTest, AConflictWithoutCandidatesResolvesOnlyWhenTheMergeDecides) {
  const auto id = open(R"("x")", R"("y")", R"("z")");
  exec(db, "UPDATE memory_conflicts SET candidates_json = '[]'");
  // With the candidates gone the choice has nothing to pick from. The failure leaves the conflict
  // open, which the second attempt needs.
  EXPECT_EQ(failure(resolve_memory_conflict(db, id, core::ConflictChoice::First, std::nullopt)),
            "conflict is not fully resolved");
  // Now the first value equals the base, so only the second side changed and the merge takes "z"
  // by itself, although the choice is First.
  exec(db, "UPDATE memory_conflicts SET first_value_json = '\"x\"'");
  EXPECT_EQ(
      json::to_text(must(resolve_memory_conflict(db, id, core::ConflictChoice::First, std::nullopt)).value),
      R"("z")");
}

TEST_F(ConflictsTest, AResolutionThatLosesTheRaceChangesNothing) {
  const auto id = open(R"("x")", R"("y")", R"("z")");
  // Another connection closes the conflict but has not committed yet when the resolution starts.
  auto other = open_db(home.db());
  // The lambda turns the error of begin into a core::Error, so that must() can take the result.
  auto tx = must([&]() -> core::Result<sqlite::Transaction> {
    auto t = sqlite::Transaction::begin(other, sqlite::Behavior::Immediate);
    if (!t) return core::fail(core::Error(t.error().display()));
    return std::move(*t);
  }());
  // Not committed, so other connections still read the conflict as open; the resolution has to
  // judge the state once it holds the lock.
  exec(other, "UPDATE memory_conflicts SET state = 'resolved'");
  // The racing resolution's connection says when it first finds the lock taken, then waits its turn.
  struct Waiting {
    std::promise<void> blocked;
    bool told = false;
  } waiting;
  auto own = open_db(home.db());
  sqlite3_busy_handler(
      own.handle(),
      [](void* arg, int) -> int {
        auto* w = static_cast<Waiting*>(arg);
        // A promise can be set only once and the handler runs on every retry, so only the first
        // call tells.
        if (!w->told) {
          w->told = true;
          w->blocked.set_value();
        }
        sqlite3_sleep(1);
        // Nonzero makes SQLite try the lock again, without a limit; the commit below is what ends
        // the waiting.
        return 1;
      },
      &waiting);
  auto blocked = waiting.blocked.get_future();
  // Needs a thread of its own: a deferred task would start only at get(), and the wait below would
  // never end.
  auto racing = std::async(std::launch::async, [&] {
    return resolve_memory_conflict(own, id, core::ConflictChoice::Second, std::nullopt);
  });
  // Commits only after the resolution has met the lock, so the two surely overlap.
  blocked.wait();
  ASSERT_TRUE(tx.commit());
  EXPECT_EQ(failure(racing.get()), "conflict " + id.to_string() + " is already resolved");
  // The other connection changed only the conflict's row, so a new version or value here could
  // come only from the losing resolution.
  EXPECT_EQ(item().current_version, 1);
  EXPECT_EQ(json::to_text(item().value), R"("y")");
}

TEST_F(ConflictsTest, ReplicatedResolutions) {
  const auto id = open(kBase, kLocal, kIncoming);
  // Unknown ids are ignored; unknown choices fail the event, which the log keeps as not applied.
  must(apply(resolution(core::new_id(), "first")));
  auto neither = resolution(id, "neither");
  EXPECT_EQ(failure(apply(neither)), "unknown conflict choice neither");
  EXPECT_EQ(must(count_events(db)), 4);  // the two memory events, the ignored resolution and the failed one
  EXPECT_EQ(must(read_not_applied_summary(db)).count, 1);

  auto both = resolution(id, "both", "name");
  must(apply(both));
  auto merged = item();
  // For two differing strings "both" keeps the first, Anna; email was not named and returns to the
  // base.
  EXPECT_EQ(json::to_text(merged.value), R"({"email":"a@x","name":"Anna"})");
  EXPECT_EQ(merged.current_version, 2);
  EXPECT_EQ(merged.conflict_state, "resolved");
  EXPECT_EQ(merged.seq, both.seq);
  auto version = must(list_memory_versions(db, item_id, 1)).at(0);
  // Unlike a local resolution, this version names the event and the device it came from.
  EXPECT_EQ(version.source_event_id, both.event_id);
  EXPECT_EQ(version.author_device_id, remote);
  auto closed = conflict(id);
  EXPECT_EQ(closed.state, "resolved");
  // The conflict keeps the value as the event sent it, while the item's value was worked out from
  // the candidates.
  EXPECT_EQ(json::to_text(*closed.resolution), R"({"sent":true})");

  // Delivered again, or another resolution of the closed conflict: nothing changes.
  must(apply(both));
  must(apply(resolution(id, "first")));
  EXPECT_EQ(item().current_version, 2);

  // A named field that no candidate has dismisses every path.
  const auto other = open(kBase, kLocal, kIncoming);
  // The local call refuses an unknown field, but the event is applied: both fields return to the
  // base, and the state is still "resolved" as the choice was not a dismissal.
  must(apply(resolution(other, "second", "phone")));
  EXPECT_EQ(json::to_text(item().value), kBase);
  EXPECT_EQ(item().conflict_state, "resolved");
}

TEST_F(ConflictsTest, RowReading) {
  const auto id = open(R"("x")", R"("y")", R"("z")");
  exec(db,
       "UPDATE memory_conflicts SET first_value_json = 'oops', state = 'none', resolved_at = 'never', "
       "created_at = 'now'");
  auto damaged = conflict(id);
  // Damaged JSON in a value reads as null and a damaged date as none, so the row can still be
  // shown.
  EXPECT_TRUE(damaged.first_value.is_null());
  EXPECT_EQ(damaged.state, "none");
  EXPECT_FALSE(damaged.resolved_at.has_value());
  // The state "none" is not open, so the conflict counts as closed.
  EXPECT_EQ(failure(resolve_memory_conflict(db, id, core::ConflictChoice::First, std::nullopt)),
            "conflict " + id.to_string() + " is already resolved");
  // An object where a list belongs is not tolerated: the candidates fail the whole read, for one
  // conflict and for the list. The checks compare only how the messages begin.
  exec(db, "UPDATE memory_conflicts SET candidates_json = '{}'");
  EXPECT_EQ(failure(get_conflict(db, id))
                .rfind("could not read conflict: Conversion error from type Text at index: 3", 0),
            0u);
  EXPECT_EQ(failure(list_conflicts(db, false, 10)).rfind("could not list conflicts: ", 0), 0u);
}

}  // namespace
}  // namespace kiv::replica::test

// The memory store: creation, three-way merges, reviewable conflicts and concurrent events.
#include "content_fixture.hpp"
#include "json/api.hpp"
#include "kiv-store/content_helpers.hpp"
#include "kiv-store/memory.hpp"
#include "testing/race.hpp"

using namespace kiv;
using store::MemoryEventOutcome;

namespace {

// Applies memory events to the store, each in its own transaction, and reads the tables back. By
// default `create` writes as the laptop and later events come from the phone, so the two sides of
// a conflict can be told apart by device, event id and clock.
class MemoryStoreTest : public store::test::ContentTest {
 protected:
  // Leaving out `base` makes the event a plain replacement of the stored value; giving one asks
  // for a three-way merge. Kind and key both take part in finding an item, so tests that reach an
  // item by key must keep both the same.
  static sync::MemoryPayload payload(json::Value value, std::optional<json::Value> base = std::nullopt,
                                     std::string key = "favourite colour") {
    sync::MemoryPayload p;
    p.kind = "preference";
    p.key = std::move(key);
    p.value = std::move(value);
    p.base_value = std::move(base);
    return p;
  }

  store::Outcome<MemoryEventOutcome> apply(const core::Uuid& entity, const sync::MemoryPayload& p,
                                           const store::MemoryEventSource& source) {
    return atomically(
        [&](pqxx::dbtransaction& tx) { return store::apply_memory_event(tx, user, entity, source, p); });
  }
  // Uses a fresh event id on each call. Tests that check the recorded source pass their own
  // instead.
  store::Outcome<MemoryEventOutcome> apply(const core::Uuid& entity, const sync::MemoryPayload& p) {
    return apply(entity, p, store::MemoryEventSource{phone, core::new_id(), 500, 3});
  }

  // Creates the item with `value` and gives its id.
  core::Uuid create(json::Value value, std::string key = "favourite colour") {
    auto id = core::new_id();
    auto out = apply(id, payload(std::move(value), std::nullopt, std::move(key)),
                     store::MemoryEventSource{laptop, first_event, 100, 1});
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(out) << out.error().text();
    return id;
  }

  // `col` is pasted in as SQL, so it may be an expression: "value #>> '{}'" gives a JSON string as
  // text without its quotes.
  std::string item_col(const core::Uuid& id, const std::string& col) {
    return value("SELECT " + col + " FROM memory_items WHERE id = '" + id.to_string() + "'");
  }

  // Kept as a member so that tests can look for it again in the version row and in the conflict's
  // first candidate.
  core::Uuid first_event = core::new_id();
};

}  // namespace

TEST_F(MemoryStoreTest, KindMustBeOneOfTheSixExactTexts) {
  auto id = create("blue");
  for (const char* kind : {"Fact", "note", ""}) {
    auto p = payload("green");
    p.kind = kind;
    // Tries both an existing item and an unknown id, so that the kind is shown to be checked on
    // the update path as well as on creation.
    for (const auto& entity : {id, core::new_id()}) {
      auto out = apply(entity, p);
      ASSERT_FALSE(out);
      ASSERT_TRUE(out.error().refusal());
      EXPECT_EQ(out.error().text(), std::string("invalid input: unknown memory kind: ") + kind);
    }
  }
  EXPECT_EQ(count("memory_versions"), "1");
  EXPECT_EQ(item_col(id, "value #>> '{}'"), "blue");
}

TEST_F(MemoryStoreTest, CreationThenUpdatesByIdAndByKey) {
  auto id = core::new_id();
  auto p = payload("Ada", std::nullopt, "name");
  p.kind = "fact";
  p.extracted_by = "rule-extractor";
  auto created = apply(id, p, store::MemoryEventSource{laptop, first_event, 1234, 5});
  ASSERT_TRUE(created) << created.error().text();
  const auto& item = std::get<MemoryEventOutcome::Created>(created->value).item;
  EXPECT_EQ(item.id, id);
  EXPECT_EQ(item.current_version, 1);
  EXPECT_EQ(item.conflict_state, "none");
  EXPECT_EQ(item.embedding_model, "hashing-v1");
  EXPECT_EQ(item.embedding, store::memory_embedding_text("name", std::nullopt, "Ada"));
  EXPECT_EQ(item_col(id, "extracted_by"), "rule-extractor");
  EXPECT_EQ(
      value("SELECT author_device_id || '/' || source_event_id || '/' || hlc_wall_ms || '/' || hlc_counter "
            "FROM memory_versions WHERE version = 1"),
      laptop_text + "/" + first_event.to_string() + "/1234/5");

  // Another entity id with the same owner, kind and key reaches the same item; no base replaces the value.
  auto q = payload("Ada Lovelace", std::nullopt, "name");
  // `payload` sets "preference"; without this line the lookup by owner, kind and key would miss
  // and a second item would be created.
  q.kind = "fact";
  auto by_key = apply(core::new_id(), q);
  ASSERT_TRUE(by_key) << by_key.error().text();
  const auto& updated = std::get<MemoryEventOutcome::Updated>(by_key->value).item;
  EXPECT_EQ(updated.id, id);
  EXPECT_EQ(updated.current_version, 2);
  EXPECT_EQ(updated.value, "Ada Lovelace");
  EXPECT_EQ(count("memory_items"), "1");

  // The same value again still makes a version.
  ASSERT_TRUE(apply(id, q));
  // Version 1 is the creation, 2 the update by key and 3 the repeat, so equal values are not
  // skipped.
  EXPECT_EQ(item_col(id, "current_version"), "3");
  EXPECT_EQ(value("SELECT string_agg(version::text, ',' ORDER BY version) FROM memory_versions"), "1,2,3");

  // By id with another kind and key: the item keeps its own, the embedding takes the event's key.
  auto other = payload("Ada", std::nullopt, "full name");
  other.kind = "device";
  auto by_id = apply(id, other);
  ASSERT_TRUE(by_id);
  const auto& kept = std::get<MemoryEventOutcome::Updated>(by_id->value).item;
  EXPECT_EQ(kept.kind, "fact");
  EXPECT_EQ(kept.key, "name");
  EXPECT_EQ(kept.embedding, store::memory_embedding_text("full name", std::nullopt, "Ada"));
}

// Against the base {a:0, b:1}, the stored {a:1, b:1} changed only `a` and the incoming {a:0, b:2}
// changed only `b`. No member was changed by both, so the merge takes one from each and gives
// {a:1, b:2}.
TEST_F(MemoryStoreTest, ThreeWayMergeTakesEachSidesChange) {
  auto id = create(json::Value{{"a", 1}, {"b", 1}});
  auto incoming = json::Value{{"a", 0}, {"b", 2}};
  auto out = apply(id, payload(incoming, json::Value{{"a", 0}, {"b", 1}}));
  ASSERT_TRUE(out) << out.error().text();
  const auto& item = std::get<MemoryEventOutcome::Updated>(out->value).item;
  EXPECT_EQ(item.value, (json::Value{{"a", 1}, {"b", 2}}));
  // The expected embedding is built from the event's own value {a:0, b:2}, not from the merged
  // one.
  EXPECT_EQ(item.embedding, store::memory_embedding_text("favourite colour", std::nullopt, incoming));

  // A base equal to the incoming value keeps the stored value (still a new version).
  auto same = apply(id, payload("x", "x"));
  // With base and incoming both "x" the event changed nothing, so the stored object wins although
  // its type differs.
  ASSERT_TRUE(same);
  EXPECT_EQ(std::get<MemoryEventOutcome::Updated>(same->value).item.value, (json::Value{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(item_col(id, "current_version"), "3");
}

TEST_F(MemoryStoreTest, DisagreementOpensOneConflictThatKeepsBothSides) {
  auto id = create(json::Value{{"a", 1}});
  auto event = core::new_id();
  // Base 0, stored 1 and incoming 2 all differ for the same member, so neither side can be taken.
  // The stored value and its version stay as they are while the conflict holds both sides.
  auto out = apply(id, payload(json::Value{{"a", 2}}, json::Value{{"a", 0}}),
                   store::MemoryEventSource{phone, event, 900, 4});
  ASSERT_TRUE(out) << out.error().text();
  auto* opened = std::get_if<MemoryEventOutcome::ConflictOpened>(&out->value);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->item.conflict_state, "open");
  EXPECT_EQ(opened->item.value, (json::Value{{"a", 1}}));
  EXPECT_EQ(opened->item.current_version, 1);
  EXPECT_EQ(opened->conflict.state, "open");
  EXPECT_EQ(opened->conflict.key, "favourite colour");
  EXPECT_EQ(opened->conflict.base_value, (json::Value{{"a", 0}}));
  EXPECT_EQ(opened->conflict.first_value, (json::Value{{"a", 1}}));
  EXPECT_EQ(opened->conflict.second_value, (json::Value{{"a", 2}}));
  // The stored side comes first and the incoming one second. Each candidate holds just the
  // disputed member's value, its name in `field`, and the source of the event that wrote it; the
  // whole objects are in `first_value` and `second_value`.
  auto expected = json::Value::array({json::Value{{"value", 1},
                                                  {"field", "a"},
                                                  {"author_device_id", laptop_text},
                                                  {"source_event_id", first_event.to_string()},
                                                  {"hlc_wall_ms", 100},
                                                  {"hlc_counter", 1}},
                                      json::Value{{"value", 2},
                                                  {"field", "a"},
                                                  {"author_device_id", phone_text},
                                                  {"source_event_id", event.to_string()},
                                                  {"hlc_wall_ms", 900},
                                                  {"hlc_counter", 4}}});
  EXPECT_EQ(opened->conflict.candidates, expected);
  EXPECT_EQ(count("memory_versions"), "1");

  // While it is open, a further disagreement is refused by the one-open-conflict index.
  auto before = value("SELECT row(m.*)::text FROM memory_items m");
  auto second = apply(id, payload(json::Value{{"a", 3}}, json::Value{{"a", 0}}));
  ASSERT_FALSE(second);
  ASSERT_TRUE(second.error().store_error());
  EXPECT_TRUE(second.error().store_error()->is_unique_violation()) << second.error().text();
  // Comparing the whole row as text also catches a change to a column this test does not name.
  EXPECT_EQ(value("SELECT row(m.*)::text FROM memory_items m"), before);

  // An agreeing change puts the item back to "none"; the conflict stays open.
  auto agreed = apply(id, payload(json::Value{{"a", 5}}));
  // The event has no base, so there is nothing to disagree with: its value replaces the stored one
  // even while a conflict is open.
  ASSERT_TRUE(agreed);
  EXPECT_EQ(item_col(id, "conflict_state"), "none");
  EXPECT_EQ(value("SELECT state FROM memory_conflicts"), "open");
}

TEST_F(MemoryStoreTest, WholeValueConflictHasNoFieldAndSummaryIsKept) {
  auto id = core::new_id();
  auto p = payload("red");
  p.summary = "S";
  ASSERT_TRUE(apply(id, p));
  // Strings have no members to merge. Stored "red" and incoming "green" both differ from the base
  // "blue", so the conflict is over the whole value and its candidates carry no `field`.
  auto out = apply(id, payload("green", "blue"));
  ASSERT_TRUE(out);
  const auto& conflict = std::get<MemoryEventOutcome::ConflictOpened>(out->value).conflict;
  ASSERT_EQ(conflict.candidates.size(), 2u);
  EXPECT_FALSE(conflict.candidates[0].contains("field"));
  EXPECT_FALSE(conflict.candidates[1].contains("field"));
  EXPECT_EQ(conflict.candidates[0]["value"], "red");
  EXPECT_EQ(conflict.candidates[1]["value"], "green");
  EXPECT_EQ(item_col(id, "embedding_model"), "hashing-v1");

  // Without a summary the stored one stays and goes into the embedding text.
  exec("UPDATE memory_conflicts SET state = 'dismissed'");
  // No base again, so "violet" replaces "red"; the summary "S" can only come from the first event.
  auto merged = apply(id, payload("violet"));
  ASSERT_TRUE(merged);
  const auto& item = std::get<MemoryEventOutcome::Updated>(merged->value).item;
  EXPECT_EQ(item.summary, "S");
  EXPECT_EQ(item.embedding, store::memory_embedding_text("favourite colour", "S", "violet"));
}

TEST_F(MemoryStoreTest, ForeignKeyAndPrimaryKeyFailuresWriteNothing) {
  auto id = create("blue");
  exec("UPDATE memory_items SET deleted_at = now()");
  // The deleted item's id with a key no live item has: both lookups miss, the insert clashes.
  auto clash = apply(id, payload("x", std::nullopt, "another key"));
  // The lookup by id passes over the soft-deleted row, but that row still holds the primary key,
  // so the insert fails in the database and the deleted item is not revived.
  ASSERT_FALSE(clash);
  ASSERT_TRUE(clash.error().store_error());

  auto p = payload("x", std::nullopt, "fresh key");
  p.source_message_id = core::new_id();  // no such message
  auto fk = apply(core::new_id(), p);
  ASSERT_FALSE(fk);
  ASSERT_TRUE(fk.error().store_error());
  // The one item and one version are those made by `create`; the count includes the soft-deleted
  // row.
  EXPECT_EQ(count("memory_items"), "1");
  EXPECT_EQ(count("memory_versions"), "1");
}

TEST_F(MemoryStoreTest, ConcurrentEventsForOneItemAreAppliedOneAfterAnother) {
  constexpr int kWriters = 8;
  // One slot for each writer, so the threads report without a lock and the checks run on the main
  // thread after the race.
  std::vector<std::string> errors(kWriters);
  // Each writer has its own entity id: the first creates the item, the others reach it by key.
  kiv::testing::race(kWriters, [&](int i, const auto& start) {
    pqxx::connection c(url);
    start();
    // Each writer adds a member of its own to an empty base. Writer 3 sends {"writer3": true},
    // which no other event touches, so every merge is a union and no order of arrival can open a
    // conflict.
    auto p = payload(json::Value{{"writer" + std::to_string(i), true}}, json::Value::object());
    auto out = pg::with_transaction(c, [&](pqxx::dbtransaction& tx) {
      return store::apply_memory_event(tx, user, core::new_id(),
                                       store::MemoryEventSource{phone, core::new_id(), i, 0}, p);
    });
    if (!out) errors[i] = out.error().text();
  });
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(count("memory_items"), "1");
  // The first writer's creation is version 1 and the other seven each add one, which gives 8
  // whatever the order.
  EXPECT_EQ(value("SELECT current_version FROM memory_items"), std::to_string(kWriters));
  EXPECT_EQ(count("memory_versions"), std::to_string(kWriters));
  // Every writer's member survived the merges: no update was made against a stale value.
  auto stored = json::parse_value(value("SELECT value::text FROM memory_items"));
  ASSERT_TRUE(stored);
  // Eight members for eight writers: one that merged into an outdated value would have dropped a
  // member written in between.
  EXPECT_EQ(stored->size(), static_cast<std::size_t>(kWriters));
}

// Settling an open memory conflict by choice, for all paths or one named path.
#include "content_fixture.hpp"
#include "json/api.hpp"
#include "kiv-store/conflict_resolution.hpp"
#include "kiv-store/content_helpers.hpp"
#include "kiv-store/memory.hpp"

using namespace kiv;
using core::ConflictChoice;

namespace {

// Each test opens a conflict with open_conflict, settles it through resolve, and reads the rows
// back. The laptop is the source of the memory events and the phone of the resolutions, so the
// author stored with a version tells which of the two wrote it.
class ResolutionTest : public store::test::ContentTest {
 protected:
  // An item that held `stored` and an event that changed `base` into `incoming` against it.
  core::Uuid open_conflict(json::Value stored, json::Value base, json::Value incoming) {
    // A new item per call, so the first event creates it and the second meets a value that is
    // already there.
    item = core::new_id();
    sync::MemoryPayload p;
    p.kind = "project";
    p.key = "plan";
    p.value = std::move(stored);
    EXPECT_TRUE(apply_event(item, p));
    // Kind and key stay as they were; only the value changes and a base is added. The conflict
    // arises because the stored value differs from this base where the incoming one does too.
    p.value = std::move(incoming);
    p.base_value = std::move(base);
    auto out = apply_event(item, p);
    EXPECT_TRUE(out) << out.error().text();
    auto* opened = out ? std::get_if<store::MemoryEventOutcome::ConflictOpened>(&out->value) : nullptr;
    EXPECT_TRUE(opened);
    // A nil id on failure lets the caller's next assertion fail instead of dereferencing null
    // here.
    return opened ? opened->conflict.id : core::Uuid{};
  }
  store::Outcome<store::MemoryEventOutcome> apply_event(const core::Uuid& id, const sync::MemoryPayload& p) {
    return atomically([&](pqxx::dbtransaction& tx) {
      return store::apply_memory_event(tx, user, id, store::MemoryEventSource{laptop, core::new_id(), 10, 1},
                                       p);
    });
  }
  // The user is a parameter so that a test can act as somebody who does not own the conflict; the
  // shorter overload passes the owner.
  store::Outcome<store::ConflictResolutionOutcome> resolve(const core::Uuid& conflict,
                                                           std::optional<std::string> field,
                                                           ConflictChoice choice, const core::Uuid& by_user) {
    return atomically([&](pqxx::dbtransaction& tx) {
      return store::apply_conflict_resolution(tx, by_user, conflict, field, choice, phone, resolution_event);
    });
  }
  store::Outcome<store::ConflictResolutionOutcome> resolve(const core::Uuid& conflict,
                                                           std::optional<std::string> field,
                                                           ConflictChoice choice) {
    return resolve(conflict, std::move(field), choice, user);
  }
  // Item and conflict rows together, to show that a refusal changed nothing.
  std::string snapshot() {
    // Whole rows are compared as text, so a change in any column of an item or conflict shows.
    // Versions are only counted, which is enough to notice an added one.
    return value(
        "SELECT (SELECT string_agg(row(m.*)::text, ';') FROM memory_items m) || '|' || "
        "(SELECT string_agg(row(c.*)::text, ';') FROM memory_conflicts c) || '|' || "
        "(SELECT count(*) FROM memory_versions)");
  }

  core::Uuid item;
  // One id for all resolutions of a test, so that the version written by a resolution can be
  // recognised by its source event.
  core::Uuid resolution_event = core::new_id();
  // Against the base, a and b were changed on both sides to different values (1 and 2) and so
  // conflict. c was changed to 1 here and left at 0 in the incoming value, so it merges without a
  // choice.
  const json::Value stored = {{"a", 1}, {"b", 1}, {"c", 1}};
  const json::Value base = {{"a", 0}, {"b", 0}, {"c", 0}};
  const json::Value incoming = {{"a", 2}, {"b", 2}, {"c", 0}};
};

}  // namespace

// First takes the stored side and Second the incoming one. Naming one path settles that path and
// puts the other conflicting path back to its base: field a with Second gives a=2 but b=0. Dismiss
// puts both back to base, and Merge on b gives the stored side's 1.
TEST_F(ResolutionTest, ChoiceForEveryPathOrForOneNamedPath) {
  struct Case {
    std::optional<std::string> field;
    ConflictChoice choice;
    json::Value resolved;
    std::string state;
  };
  // c changed on the stored side only, so every outcome keeps it at 1.
  const std::vector<Case> cases = {
      {std::nullopt, ConflictChoice::First, {{"a", 1}, {"b", 1}, {"c", 1}}, "resolved"},
      {std::nullopt, ConflictChoice::Second, {{"a", 2}, {"b", 2}, {"c", 1}}, "resolved"},
      {"a", ConflictChoice::Second, {{"a", 2}, {"b", 0}, {"c", 1}}, "resolved"},
      {std::nullopt, ConflictChoice::Dismiss, {{"a", 0}, {"b", 0}, {"c", 1}}, "dismissed"},
      {"b", ConflictChoice::Merge, {{"a", 0}, {"b", 1}, {"c", 1}}, "resolved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::to_text(c.resolved));
    // The version query at the end of the loop names no item and reads the first row it gets, so
    // the rows of the case before must be gone.
    exec("DELETE FROM memory_items");
    auto conflict = open_conflict(stored, base, incoming);
    auto out = resolve(conflict, c.field, c.choice);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->item.value, c.resolved);
    // Creating the item made version 1 and the resolution makes version 2, so opening the conflict
    // in between added none.
    EXPECT_EQ(out->item.current_version, 2);
    EXPECT_EQ(out->item.conflict_state, c.state);
    // The embedding has to follow the resolved value, or a search would still match the text from
    // before the resolution.
    EXPECT_EQ(out->item.embedding, store::memory_embedding_text("plan", std::nullopt, c.resolved));
    EXPECT_EQ(out->conflict.state, c.state);
    EXPECT_TRUE(out->conflict.resolved_at.has_value());
    // A resolution for all paths is recorded with a null field, which keeps it apart from one that
    // names the empty path.
    json::Value record = {{"choice", std::string(json::enum_text(c.choice))},
                          {"field", c.field ? json::Value(*c.field) : json::Value(nullptr)},
                          {"value", c.resolved}};
    EXPECT_EQ(out->conflict.resolution, record);
    // The new version carries the deciding device and the resolution's event, with both clock
    // parts at zero. The value is compared as jsonb, so key order and spacing do not matter.
    EXPECT_EQ(value("SELECT author_device_id || '/' || source_event_id || '/' || hlc_wall_ms || '/' || "
                    "hlc_counter || "
                    "'/' || (value = '" +
                    c.resolved.dump() + "'::jsonb) FROM memory_versions WHERE version = 2"),
              phone_text + "/" + resolution_event.to_string() + "/0/0/true");
  }
}

// The conflict has paths a and b, so both x and the empty path are unknown to it. Another user's
// conflict gives the same message as an id that does not exist, so the answer does not reveal that
// the conflict is there.
TEST_F(ResolutionTest, RefusalsComeBeforeAnyWrite) {
  auto conflict = open_conflict(stored, base, incoming);
  auto stranger = core::parse_uuid_text(add_user(false, "Bob")).value();
  auto before = snapshot();
  struct Case {
    core::Uuid conflict;
    std::optional<std::string> field;
    core::Uuid user;
    std::string message;
  };
  auto unknown = core::new_id();
  const std::vector<Case> cases = {
      {conflict, "x", user, "invalid input: conflict has no field named x"},
      {conflict, "", user, "invalid input: conflict has no field named "},
      {conflict, std::nullopt, stranger, "not found: open conflict " + conflict.to_string()},
      {unknown, std::nullopt, user, "not found: open conflict " + unknown.to_string()},
  };
  for (const auto& c : cases) {
    auto out = resolve(c.conflict, c.field, ConflictChoice::First, c.user);
    ASSERT_FALSE(out) << c.message;
    EXPECT_EQ(out.error().text(), c.message);
  }
  EXPECT_EQ(snapshot(), before);

  // A closed conflict stays closed.
  ASSERT_TRUE(resolve(conflict, std::nullopt, ConflictChoice::First));
  auto closed = snapshot();
  // The opposite choice is used on purpose: had it been applied, a and b would turn from 1 to 2
  // and the snapshot would differ.
  auto again = resolve(conflict, std::nullopt, ConflictChoice::Second);
  ASSERT_FALSE(again);
  ASSERT_TRUE(again.error().refusal());
  EXPECT_EQ(again.error().refusal()->kind, core::Kind::NotFound);
  EXPECT_EQ(snapshot(), closed);
}

// Two plain strings cannot be merged by member, so they conflict as a whole and the path of that
// conflict is empty. The same empty field is refused for the object conflict in the test above.
TEST_F(ResolutionTest, EmptyFieldNamesTheWholeValue) {
  auto conflict = open_conflict("red", "blue", "green");
  auto out = resolve(conflict, "", ConflictChoice::Second);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->item.value, "green");
  EXPECT_EQ(out->conflict.resolution->at("field"), "");
}

TEST_F(ResolutionTest, UnreadableCandidatesCountAsNone) {
  auto conflict = open_conflict(stored, base, incoming);
  // Valid JSON, but its elements are numbers and not candidate objects. It is read as an empty
  // list, not as a store error.
  exec("UPDATE memory_conflicts SET candidates = '[1, 2]'");
  auto named = resolve(conflict, "a", ConflictChoice::First);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().text(), "invalid input: conflict has no field named a");
  // With no candidates there is nothing to choose for a and b, so the resolution is refused. The
  // conflict stays open after both refusals, which the last step relies on.
  auto unsettled = resolve(conflict, std::nullopt, ConflictChoice::First);
  ASSERT_FALSE(unsettled);
  EXPECT_EQ(unsettled.error().text(), "invalid input: conflict not fully resolved");

  // When the stored values no longer disagree, the merge settles them by itself.
  exec("UPDATE memory_conflicts SET first_value = base_value");
  // With the first value equal to the base, only the incoming side has changes, and the merge
  // takes it whole: a=2, b=2, c=0. The choice First has no effect, as no path is left to settle.
  auto settled = resolve(conflict, std::nullopt, ConflictChoice::First);
  ASSERT_TRUE(settled) << settled.error().text();
  EXPECT_EQ(settled->item.value, incoming);
}

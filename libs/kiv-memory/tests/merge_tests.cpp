/*
 * Checks the three-way merge mostly through tables of JSON texts, each row giving base, first and
 * second with the expected result. The helpers parse the texts and call the two merges at the
 * empty path, one that collects conflicts and one that settles them by choices. The first test
 * pins down the JSON equality on which the merge decisions and most of the comparisons here rest.
 * The later ones cover merged values, conflict paths and contents, choices, and the conflict and
 * path helpers by themselves.
 */
#include <gtest/gtest.h>

#include "kiv-memory/merge.hpp"

namespace kiv::memory {
namespace {

using core::ConflictChoice;

json::Value J(std::string_view text) {
  return json::Value::parse(text);
}

// The two origins differ in each field, and each leaves one optional identifier unset, so swapped
// or mixed-up origins would show in the conflict's candidates.
const CandidateOrigin kFirstOrigin{.hlc_wall_ms = 100, .hlc_counter = 1, .author_device_id = core::new_id()};
const CandidateOrigin kSecondOrigin{.hlc_wall_ms = 200, .hlc_counter = 2, .source_event_id = core::new_id()};

// Starts at the empty path, so reported paths begin with the top-level member's name.
MergeOutcome collect(std::string_view base, std::string_view first, std::string_view second) {
  return merge_json_three_way_collect(J(base), J(first), J(second), kFirstOrigin, kSecondOrigin, "");
}

std::optional<json::Value> choose(std::string_view base, std::string_view first, std::string_view second,
                                  const ConflictChoices& choices) {
  return merge_json_three_way(J(base), J(first), J(second), kFirstOrigin, kSecondOrigin, "", choices);
}

// Used in failure messages, where it shows what the merge returned instead of the expected
// alternative. A conflict on the whole value prints as "[]".
std::string describe_outcome(const MergeOutcome& outcome) {
  if (const auto* value = std::get_if<json::Value>(&outcome)) return "merged " + value->dump();
  std::string out = "conflicts";
  for (const MergeConflict& c : std::get<std::vector<MergeConflict>>(outcome)) out += " [" + c.path + "]";
  return out;
}

TEST(JsonValuesEqual, NumberClassesAndStructure) {
  // Integer and floating-point numbers are different values here, which is why the conflict table
  // below can expect 1 against 1.0 to disagree.
  EXPECT_FALSE(json::deep_equal(J("1"), J("1.0")));
  EXPECT_TRUE(json::deep_equal(J("-3"), J("-3")));
  EXPECT_TRUE(json::deep_equal(J("1.5"), J("1.50")));
  // Member order does not matter, also not around nested values; the next check shows that array
  // order does.
  EXPECT_TRUE(json::deep_equal(J(R"({"b":1,"a":[1,{"x":null}]})"), J(R"({"a":[1,{"x":null}],"b":1})")));
  EXPECT_FALSE(json::deep_equal(J("[1,2]"), J("[2,1]")));
  EXPECT_FALSE(json::deep_equal(J(R"("A")"), J(R"("a")")));
  EXPECT_FALSE(json::deep_equal(J("null"), J("false")));
}

// Cases the merge settles alone; each expects a merged value.
TEST(MergeCollect, MergedValues) {
  struct Case {
    const char* base;
    const char* first;
    const char* second;
    const char* merged;
  };
  // Two pairs of rows differ only subtly. When one side equals the base, the other is returned
  // whole, so a deleted "a" is absent and a new null "x" survives. When both sides changed, the
  // members are walked: the deleted "a" becomes null because the base has it, and the null "x" is
  // dropped because the base does not.
  const std::vector<Case> cases = {
      {R"({"a":1,"b":1})", R"({"a":2,"b":1})", R"({"a":1,"b":3})", R"({"a":2,"b":3})"},
      {R"({"p":{"x":1,"y":1}})", R"({"p":{"x":2,"y":1}})", R"({"p":{"x":1,"y":2}})",
       R"({"p":{"x":2,"y":2}})"},
      // Only the first side changed: it wins whole, the deletion is simply absent.
      {R"({"a":1,"b":2})", R"({"b":2})", R"({"a":1,"b":2})", R"({"b":2})"},
      // Inside a member walk a deletion stays as null.
      {R"({"a":1,"b":2})", R"({"b":2})", R"({"a":1,"b":3})", R"({"a":null,"b":3})"},
      // A null member that exists nowhere else disappears.
      {R"({"a":1,"b":1})", R"({"a":2,"b":1,"x":null})", R"({"a":1,"b":3})", R"({"a":2,"b":3})"},
      {R"({})", R"({"x":null})", R"({})", R"({"x":null})"},
      {"1", "2", "2", "2"},
      {R"({"a":1})", R"({"a":1,"n":{"k":1}})", R"({"a":2})", R"({"a":2,"n":{"k":1}})"},
      {R"([1])", R"([1])", R"([1,2])", R"([1,2])"},
  };
  for (const Case& c : cases) {
    MergeOutcome outcome = collect(c.base, c.first, c.second);
    const auto* value = std::get_if<json::Value>(&outcome);
    // ASSERT rather than EXPECT, because the pointer is dereferenced below; a conflict outcome
    // ends the test here and prints its paths.
    ASSERT_NE(value, nullptr) << c.base << " " << c.first << " " << c.second << ": "
                              << describe_outcome(outcome);
    // deep_equal tells a null member from an absent one, which several rows depend on.
    EXPECT_TRUE(json::deep_equal(*value, J(c.merged))) << value->dump() << " expected " << c.merged;
  }
}

// Cases both sides changed differently; each expects the conflict paths in visiting order.
TEST(MergeCollect, ConflictPaths) {
  struct Case {
    const char* base;
    const char* first;
    const char* second;
    std::vector<std::string> paths;
  };
  // Arrays and mixed types conflict as a whole: "tags" is reported without an index, and "o" stops
  // at "o" because the second side holds an array there. In the row with "q", the walk visits q,
  // b, d, a, c. Only q and b were changed by both sides, so "d", "a" and "c" merge without a
  // conflict and the paths are q, b.
  const std::vector<Case> cases = {
      {R"({"a":1})", R"({"a":2})", R"({"a":3})", {"a"}},
      {R"("x")", R"("y")", R"("z")", {""}},
      {R"({"p":{"x":1,"y":1}})", R"({"p":{"x":2,"y":1}})", R"({"p":{"x":3,"y":1}})", {"p.x"}},
      {R"({"n":0})", R"({"n":1})", R"({"n":1.0})", {"n"}},
      {R"({"tags":[1]})", R"({"tags":[1,2]})", R"({"tags":[1,3]})", {"tags"}},
      {R"({})", R"({"note":"a"})", R"({"note":"b"})", {"note"}},
      {R"({"a":1,"z":1})", R"({"a":2,"z":2,"m":5})", R"({"a":3,"z":3,"m":6})", {"a", "z", "m"}},
      // Names new in first come before names new only in second, each ascending.
      {R"({"q":0})", R"({"q":1,"d":1,"b":1})", R"({"q":2,"c":2,"b":2,"a":2})", {"q", "b"}},
      {R"({"o":{"k":1}})", R"({"o":{"k":2}})", R"({"o":[1]})", {"o"}},
      {R"({"a":{"b":{"c":1}},"d":1})",
       R"({"a":{"b":{"c":2}},"d":2})",
       R"({"a":{"b":{"c":3}},"d":3})",
       {"a.b.c", "d"}},
  };
  for (const Case& c : cases) {
    MergeOutcome outcome = collect(c.base, c.first, c.second);
    const auto* conflicts = std::get_if<std::vector<MergeConflict>>(&outcome);
    ASSERT_NE(conflicts, nullptr) << c.base << ": " << describe_outcome(outcome);
    std::vector<std::string> paths;
    for (const MergeConflict& conflict : *conflicts) paths.push_back(conflict.path);
    // Comparing vectors checks the order of the paths as well as their set.
    EXPECT_EQ(paths, c.paths) << c.base << " " << c.first << " " << c.second;
  }
}

TEST(MergeCollect, ConflictCarriesValuesFieldsAndOrigins) {
  // "keep" changed on the second side alone, so it merges silently and "p.x" is the one conflict
  // expected.
  MergeOutcome outcome = collect(R"({"p":{"x":1},"keep":true})", R"({"p":{"x":2},"keep":true})",
                                 R"({"p":{"x":3},"keep":false})");
  const auto& conflicts = std::get<std::vector<MergeConflict>>(outcome);
  ASSERT_EQ(conflicts.size(), 1u);
  const MergeConflict& c = conflicts[0];
  EXPECT_EQ(c.path, "p.x");
  EXPECT_EQ(c.base, J("1"));
  EXPECT_EQ(c.first.value, J("2"));
  EXPECT_EQ(c.second.value, J("3"));
  EXPECT_EQ(c.first.field, "p.x");
  EXPECT_EQ(c.second.field, "p.x");
  EXPECT_EQ(c.first.hlc_wall_ms, 100);
  EXPECT_EQ(c.first.hlc_counter, 1u);
  EXPECT_EQ(c.first.author_device_id, kFirstOrigin.author_device_id);
  // The first origin sets no event identifier, so an empty one here shows that the second's did
  // not leak across.
  EXPECT_FALSE(c.first.source_event_id.has_value());
  EXPECT_EQ(c.second.hlc_wall_ms, 200);
  EXPECT_EQ(c.second.source_event_id, kSecondOrigin.source_event_id);

  // A member the base lacks has a null base; a top-level conflict has no field.
  auto added = std::get<std::vector<MergeConflict>>(collect("{}", R"({"note":"a"})", R"({"note":"b"})"));
  // The base is "{}", so "note" is looked up there as missing and arrives as null.
  EXPECT_TRUE(added[0].base.is_null());
  auto top = std::get<std::vector<MergeConflict>>(collect("[1]", "[2]", "[3]"));
  EXPECT_EQ(top[0].path, "");
  EXPECT_FALSE(top[0].first.field.has_value());
  EXPECT_FALSE(top[0].second.field.has_value());
}

TEST(MergeCollect, StartsBelowAGivenPath) {
  // A non-empty starting path is put before each member name, which lets a caller merge a part of
  // a larger value and still get full paths.
  MergeOutcome outcome = merge_json_three_way_collect(J(R"({"x":1})"), J(R"({"x":2})"), J(R"({"x":3})"),
                                                      kFirstOrigin, kSecondOrigin, "profile");
  EXPECT_EQ(std::get<std::vector<MergeConflict>>(outcome)[0].path, "profile.x");
}

TEST(MergeWithChoices, ChoiceTable) {
  struct Case {
    const char* base;
    const char* first;
    const char* second;
    ConflictChoices choices;
    const char* merged;
  };
  // "n" is changed by the first side alone, so it is 1 in each of the four "tags" rows whatever
  // the choice; only "tags" needs one.
  const char* tags_base = R"({"tags":[1],"n":0})";
  const char* tags_first = R"({"tags":[1,2],"n":1})";
  const char* tags_second = R"({"tags":[1,3],"n":0})";
  // Merge on "tags" joins [1,2] and [1,3] to [1,2,3]. Dismiss on "note" returns the base's null,
  // and since the base has no such member the result is "{}". Merge on two strings has nothing to
  // combine and keeps the first, "y". In the "p" row, "y" needs no choice because the second side
  // alone changed it.
  const std::vector<Case> cases = {
      {tags_base, tags_first, tags_second, {{"tags", ConflictChoice::Merge}}, R"({"tags":[1,2,3],"n":1})"},
      {tags_base, tags_first, tags_second, {{"tags", ConflictChoice::Dismiss}}, R"({"tags":[1],"n":1})"},
      {tags_base, tags_first, tags_second, {{"tags", ConflictChoice::First}}, R"({"tags":[1,2],"n":1})"},
      {tags_base, tags_first, tags_second, {{"tags", ConflictChoice::Second}}, R"({"tags":[1,3],"n":1})"},
      {"{}", R"({"note":"a"})", R"({"note":"b"})", {{"note", ConflictChoice::Dismiss}}, "{}"},
      {"{}", R"({"note":"a"})", R"({"note":"b"})", {{"note", ConflictChoice::Second}}, R"({"note":"b"})"},
      {R"("x")", R"("y")", R"("z")", {{"", ConflictChoice::Merge}}, R"("y")"},
      {R"({"p":{"x":1,"y":1}})",
       R"({"p":{"x":2,"y":1}})",
       R"({"p":{"x":3,"y":2}})",
       {{"p.x", ConflictChoice::Second}},
       R"({"p":{"x":3,"y":2}})"},
      // A choice for a path that does not disagree changes nothing.
      {R"({"a":1,"b":1})",
       R"({"a":2,"b":1})",
       R"({"a":1,"b":3})",
       {{"a", ConflictChoice::Dismiss}},
       R"({"a":2,"b":3})"},
  };
  for (const Case& c : cases) {
    std::optional<json::Value> merged = choose(c.base, c.first, c.second, c.choices);
    // An empty optional would mean that some disagreeing path found no choice; the test stops
    // before reading it.
    ASSERT_TRUE(merged.has_value()) << c.first << " / " << c.second;
    EXPECT_TRUE(json::deep_equal(*merged, J(c.merged))) << merged->dump() << " expected " << c.merged;
  }
}

TEST(MergeWithChoices, UndecidedWhenADisagreeingPathHasNoChoice) {
  const char* base = R"({"a":1,"b":1})";
  const char* first = R"({"a":2,"b":2})";
  const char* second = R"({"a":3,"b":3})";
  // A choice for one of two disagreeing paths is not enough. This line leaves the later path open
  // and the next one the earlier, so both the first lookup and one after a settled member are
  // covered.
  EXPECT_FALSE(choose(base, first, second, {{"a", ConflictChoice::First}}).has_value());
  EXPECT_FALSE(choose(base, first, second, {{"b", ConflictChoice::First}}).has_value());
  EXPECT_FALSE(choose(base, first, second, {}).has_value());
  // The whole value disagrees at path "", which a choice for "a" does not match.
  EXPECT_FALSE(choose("1", "2", "3", {{"a", ConflictChoice::First}}).has_value());
  std::optional<json::Value> both =
      choose(base, first, second, {{"a", ConflictChoice::First}, {"b", ConflictChoice::Second}});
  ASSERT_TRUE(both.has_value());
  // Each path follows its own choice: "a" takes 2 from the first side and "b" takes 3 from the
  // second.
  EXPECT_EQ(*both, J(R"({"a":2,"b":3})"));
}

TEST(ApplyConflictChoice, MergeByTypeOfTheFirstValue) {
  struct Case {
    const char* first;
    const char* second;
    const char* merged;
  };
  // The type of the first value leads. Null yields the second; two arrays or two objects are
  // combined; any other pairing keeps the first, even [1] against 5. In "[1,1,2]" the repeated 1
  // is dropped although it comes from one side, while 1 and 1.0 count as different elements. False
  // is not null, so it is kept against true.
  const std::vector<Case> cases = {
      {"null", "7", "7"},
      {R"({"k":1,"j":1})", R"({"k":2})", R"({"j":1,"k":2})"},
      {"[1,1,2]", "[2,3]", "[1,2,3]"},
      {"[1,1.0]", "[1.0,2]", "[1,1.0,2]"},
      {"[1]", "5", "[1]"},
      {R"({"a":1})", "[1]", R"({"a":1})"},
      {R"("x")", R"("y")", R"("x")"},
      {"false", "true", "false"},
  };
  for (const Case& c : cases) {
    MergeConflict conflict =
        merge_conflict_candidates("f", J("null"), J(c.first), J(c.second), kFirstOrigin, kSecondOrigin);
    json::Value merged = apply_conflict_choice(conflict, ConflictChoice::Merge);
    EXPECT_TRUE(json::deep_equal(merged, J(c.merged))) << merged.dump() << " expected " << c.merged;
  }
  // Three different numbers, so each result shows which of the stored values was returned.
  MergeConflict conflict = merge_conflict_candidates("", J("0"), J("1"), J("2"), kFirstOrigin, kSecondOrigin);
  EXPECT_EQ(apply_conflict_choice(conflict, ConflictChoice::First), J("1"));
  EXPECT_EQ(apply_conflict_choice(conflict, ConflictChoice::Second), J("2"));
  EXPECT_EQ(apply_conflict_choice(conflict, ConflictChoice::Dismiss), J("0"));
}

TEST(ChildPath, DottedAndUnescaped) {
  EXPECT_EQ(child_path("", "a"), "a");
  EXPECT_EQ(child_path("a", "b"), "a.b");
  // A dot inside a name is kept as it is, so this path reads the same as that of "c" nested below
  // "a" and "b".
  EXPECT_EQ(child_path("a", "b.c"), "a.b.c");
}

}  // namespace
}  // namespace kiv::memory

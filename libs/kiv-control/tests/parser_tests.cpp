// The control-phrase parser over a table of phrases: each gives one intent (in its JSON form) or one
// of the two refusals.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/api.hpp"
#include "kiv-control/parser.hpp"

namespace kiv::control {
namespace {

struct Case {
  std::string_view text;
  std::string_view expected;  // the intent as JSON, or the refusal's text
};

// Folds both results into one string, so a row can expect an intent or a refusal in the same way.
// The refusals are spelled out in the rows, so a change to their wording shows up as a failure.
std::string outcome(std::string_view text) {
  auto parsed = parse_control_command(text);
  return parsed ? json::to_text(*parsed) : parsed.error();
}

// EXPECT_EQ carries on after a mismatch, so one run reports each failing phrase, and the appended
// text tells which row it was.
void expect_all(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << "text: " << c.text;
}

// In the "okay kiv, can you please refresh please please" row the comma turns into a space, the
// wake word and one polite prefix go, then both trailing "please". A lone "please" stays, because
// the prefix needs a space after it and the suffix one before it. "please can you stop" loses only
// "please ", and the remaining "can you stop" is not the whole text "stop".
TEST(Parser, Normalisation) {
  expect_all({
      {"Hey Kiv, pause for 10 minutes please.", R"({"type":"pause","seconds":600})"},
      {"Kiv: STOP ALL", R"({"type":"stop_all"})"},
      {"kivstop", R"({"type":"stop_all"})"},  // the wake prefix is a plain prefix
      {"computer: sync now", R"({"type":"sync"})"},
      {"okay kiv, can you please refresh please please", R"({"type":"refresh"})"},
      {"i want you to go to settings", R"({"type":"navigate","page":"POWER"})"},
      {"stop please please", R"({"type":"stop_all"})"},
      {"Pouse 5 MIN", R"({"type":"pause","seconds":300})"},  // lower-cased before the spelling fixes
      {"pause\u00a0for\u20035\u3000minutes", R"({"type":"pause","seconds":300})"},
      // One politeness prefix at most, and each needs its space.
      {"please can you stop", "unrecognised control command: please can you stop"},
      {"can you", "unrecognised control command: can you"},
      {"please", "unrecognised control command: please"},
      {"", "empty control command"},
      {" \t\u2028 ", "empty control command"},
      {"okay kiv", "empty control command"},
      {"hey kiv", "empty control command"},
      {"?!", "empty control command"},
      {"  Dance!\n", "unrecognised control command: Dance!"},
  });
}

// Many rows hold words from more than one table and so pin which test comes first: "sync devices"
// is a sync although "device" names a page, and "stop timer" ends a pause instead of stopping
// everything. "mic" is refused because the parser has its own page words, apart from the synonyms
// canonical_page knows, and "mute" alone because it counts only once a volume phrase has matched.
TEST(Parser, DecisionOrder) {
  expect_all({
      {"exit voice mode", R"({"type":"exit"})"},
      {"that's quite good", R"({"type":"exit"})"},  // "quit" inside a word still matches
      {"clear emergency stop", R"({"type":"resume_all"})"},
      {"emergency stop", R"({"type":"stop_all"})"},
      {"stop", R"({"type":"stop_all"})"},
      {"resume all", R"({"type":"resume_all"})"},
      {"stop timer", R"({"type":"resume_ui"})"},
      {"resume", R"({"type":"resume_ui"})"},
      {"open voice", R"({"type":"navigate","page":"VOICE"})"},
      {"toggle listening", R"({"type":"toggle_voice"})"},
      {"low motion", R"({"type":"set_motion","low_motion":true})"},
      {"enable animation", R"({"type":"set_motion","low_motion":false})"},
      {"sync devices", R"({"type":"sync"})"},
      {"reload", R"({"type":"refresh"})"},
      {"how are you", R"({"type":"status"})"},
      {"show agent tasks", R"({"type":"navigate","page":"AGENTS"})"},
      {"open memories", R"({"type":"navigate","page":"MEMORY"})"},
      {"show the network", R"({"type":"navigate","page":"DEVICES"})"},
      {"chat", R"({"type":"navigate","page":"CONVERSATION"})"},
      {"mic", "unrecognised control command: mic"},
      {"mute", "unrecognised control command: mute"},
  });
}

// "unmute voice" contains "mute voice" and "stop listening" contains "listen", so these rows fail
// if the tests in match_voice_phrase are reordered. "please stop voice" also shows that "stop"
// inside a longer text does not stop everything.
TEST(Parser, VoicePhrases) {
  expect_all({
      {"voice", R"({"type":"toggle_voice"})"},
      {"listen", R"({"type":"set_voice","enabled":true,"muted":false})"},
      {"unmute voice", R"({"type":"set_voice","enabled":true,"muted":false})"},
      {"please stop voice", R"({"type":"set_voice","enabled":false,"muted":true})"},
      {"stop listening", R"({"type":"set_voice","enabled":false,"muted":true})"},
      {"pause voice", R"({"type":"set_voice","enabled":true,"muted":true})"},
  });
}

// An hour and 30 minutes is 3600 + 1800 = 5400, with "and" skipped; 48 hours is 172800 and is cut
// to 86400. Null seconds means the text is still a pause but gave no duration, as with a bare
// number or an unknown unit. The two 20-digit numbers sit on either side of the 64-bit limit: the
// smaller parses and saturates when multiplied, the larger is not a number at all.
TEST(Parser, PauseDurations) {
  expect_all({
      {"pouse 5 min", R"({"type":"pause","seconds":300})"},
      {"wait 90s", R"({"type":"pause","seconds":90})"},
      {"pause a minute", R"({"type":"pause","seconds":60})"},
      {"pause for an hour and 30 minutes", R"({"type":"pause","seconds":5400})"},
      {"pause 5 m 10 s", R"({"type":"pause","seconds":310})"},
      {"pause for 48 hours", R"({"type":"pause","seconds":86400})"},
      {"pause 18446744073709551615 hours", R"({"type":"pause","seconds":86400})"},  // saturates
      {"pause 1h30m", R"({"type":"pause","seconds":null})"},
      {"pause 0 minutes", R"({"type":"pause","seconds":null})"},
      {"pause 10", R"({"type":"pause","seconds":null})"},
      {"pause 2 days", R"({"type":"pause","seconds":null})"},
      {"pause for ten minutes", R"({"type":"pause","seconds":null})"},
      {"pause for a while", R"({"type":"pause","seconds":null})"},
      {"pause 18446744073709551616 minutes", R"({"type":"pause","seconds":null})"},  // no number
  });
}

// "by 0" is raised to a step of 1 and so gives -1, while 200 is cut to 100. In "quieter by 5th,
// then 3" the word after "by" is no number, so the search over all words finds 3. A direction
// without a usable number falls back to a step of 10, whereas "volume" without one leaves the
// level null.
TEST(Parser, VolumePhrases) {
  expect_all({
      {"volume 150", R"({"type":"volume","level":100,"delta":0})"},
      {"volume", R"({"type":"volume","level":null,"delta":0})"},
      {"set volume to 40 percent", R"({"type":"volume","level":40,"delta":0})"},
      {"volume 18446744073709551616", R"({"type":"volume","level":null,"delta":0})"},
      {"mute audio", R"({"type":"volume","level":0,"delta":0})"},
      {"volume up by 5", R"({"type":"volume","level":null,"delta":5})"},
      {"volume down", R"({"type":"volume","level":null,"delta":-10})"},
      {"turn the volume down by 0", R"({"type":"volume","level":null,"delta":-1})"},
      {"volume up 200", R"({"type":"volume","level":null,"delta":100})"},
      {"louder and quieter", R"({"type":"volume","level":null,"delta":10})"},
      {"volumn up by 20%", R"({"type":"volume","level":null,"delta":20})"},
      {"volume up by", R"({"type":"volume","level":null,"delta":10})"},
      {"quieter by 5th, then 3", R"({"type":"volume","level":null,"delta":-3})"},
  });
}

}  // namespace
}  // namespace kiv::control

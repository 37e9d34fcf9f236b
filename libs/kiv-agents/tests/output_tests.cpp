#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/api.hpp"
#include "kiv-agents/line_framer.hpp"
#include "kiv-agents/opencode_output.hpp"

namespace kiv::agents {
namespace {

using Lines = std::vector<std::string>;

Lines frame(std::string_view bytes, std::size_t chunk, std::size_t max_line = kMaxLineBytes) {
  LineFramer framer(max_line);
  Lines out;
  auto keep = [&](std::string line) { out.push_back(std::move(line)); };
  for (std::size_t i = 0; i < bytes.size(); i += chunk) framer.feed(bytes.substr(i, chunk), keep);
  framer.finish(keep);
  return out;
}

TEST(LineFraming, SplitsAtLineFeedsInAnyChunking) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"line feeds", "a\nb\n", {"a", "b"}},
      {"carriage return before the line feed", "a\r\nb\r\n", {"a", "b"}},
      {"no final line feed", "a\nlast", {"a", "last"}},
      {"a lone carriage return at the very end stays", "a\nb\r", {"a", "b\r"}},
      {"a carriage return inside a line stays", "a\rb\n", {"a\rb"}},
      {"empty lines are lines", "\n\nx\n", {"", "", "x"}},
      {"nothing", "", {}},
      {"bad UTF-8 is replaced and reading goes on",
       "ok\n\xff\xfe bad\nafter\n",
       {"ok", r + r + " bad", "after"}},
      {"a character split by the chunks", "caf\xC3\xA9\n", {"caf\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{8192}}) {
      EXPECT_EQ(frame(c.bytes, chunk), c.lines) << c.what << ", chunks of " << chunk;
    }
  }
}

TEST(LineFraming, CutsOverlongLinesAndDropsTheRest) {
  EXPECT_EQ(frame("abcdefgh\nxy\n", 3, 5), (Lines{"abcde", "xy"}));
  EXPECT_EQ(frame("abcde\r\nxy", 2, 5), (Lines{"abcde", "xy"})) << "exactly the limit";
  EXPECT_EQ(frame("abcdefgh", 3, 5), (Lines{"abcde"})) << "cut last line";
  // The cut may fall inside a character: its beginning is then one replacement.
  EXPECT_EQ(frame("abcd\xC3\xA9\n", 1, 5), (Lines{"abcd\xEF\xBF\xBD"}));

  const std::string big(kMaxLineBytes + 10, 'x');
  auto lines = frame(big + "\nnext\n", 8192);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), kMaxLineBytes);
  EXPECT_EQ(lines[1], "next");
}

// One line of OpenCode's output at a time, as the reader handles them.
TEST(OpenCodeOutput, ProgressAndSessionFromLines) {
  struct Case {
    const char* line;
    std::optional<std::string> progress;  // the event's text, none for no event
    std::optional<std::string> session;   // the session id known afterwards
  };
  const Case cases[] = {
      {"plain words  ", "plain words", std::nullopt},
      {R"({"type":"step_start","sessionID":"ses_a"})", R"({"type":"step_start","sessionID":"ses_a"})",
       "ses_a"},
      {R"({"text":"","sessionID":"ses_b"})", std::nullopt, "ses_b"},
      {R"({"type":"tool","part":{"state":{"output":"built"}}})", "built", std::nullopt},
      {R"({"messageID":"m1","timestamp":"t","time":"x","type":"y","created":"c","updated":"u","ref_id":"r","zid":"kept"})",
       "kept", std::nullopt},
      {R"({"id":"an id"})", "an id", std::nullopt},
      {R"({"text":"  hi  ","sessionID":"ses_c"})", "  hi  ", "ses_c"},
      {R"({"sessionID":5,"session_id":"ses_d","z":{"sessionId":"nested"}})",
       R"({"sessionID":5,"session_id":"ses_d","z":{"sessionId":"nested"}})", "ses_d"},
      {R"({"b":{"sessionId":"ses_b2"},"a":[{"session_id":"ses_a1"}]})",
       R"({"b":{"sessionId":"ses_b2"},"a":[{"session_id":"ses_a1"}]})", "ses_a1"},
      {R"({"text":"first","text":"second"})", "second", std::nullopt},
      {R"("just a string")", "just a string", std::nullopt},
      {R"("  ")", std::nullopt, std::nullopt},
      {"42", "42", std::nullopt},
      {"[1,{\"content\":[null,\"deep\"]}]", "deep", std::nullopt},
      {"   \t ", std::nullopt, std::nullopt},
      {"{\"open\":", "{\"open\":", std::nullopt},
  };
  for (const auto& c : cases) {
    OutputSummary summary;
    EXPECT_EQ(opencode_line_progress(c.line, summary), c.progress) << c.line;
    EXPECT_EQ(summary.session_id, c.session) << c.line;
  }

  // Nesting 127 deep is JSON; 128 deep is plain text.
  std::string deep127 = std::string(127, '[') + "\"x\"" + std::string(127, ']');
  std::string deep128 = std::string(128, '[') + "\"x\"" + std::string(128, ']');
  OutputSummary summary;
  EXPECT_EQ(opencode_line_progress(deep127, summary), "x");
  EXPECT_EQ(opencode_line_progress(deep128, summary), deep128);

  // Blank texts leave the last text as it was; the last session id wins.
  OutputSummary run;
  for (const char* line :
       {R"({"sessionID":"s1","text":"a"})", R"({"text":" "})", R"({"sessionID":"s2","text":""})"}) {
    opencode_line_progress(line, run);
  }
  EXPECT_EQ(run.last_text, "a");
  EXPECT_EQ(run.session_id, "s2");
}

// A long text is cut to what the dashboard and `kiv agent-events` show, with a marker, on a character
// boundary; the summary keeps the same cut text.
TEST(OpenCodeOutput, LongTextsAreCutWithAMarker) {
  const std::string marker = " \u2026[cut]";
  const std::string e_acute = "\u00e9";
  struct Case {
    const char* what;
    std::string line;
    std::string kept;  // what comes before the marker
  };
  const Case cases[] = {
      {"plain text", std::string(20000, 'a'), std::string(8192 - marker.size(), 'a')},
      {"a JSON text member", R"({"text":")" + std::string(9000, 'b') + R"("})",
       std::string(8192 - marker.size(), 'b')},
      {"two-byte characters",
       [&] {
         std::string t;
         for (int i = 0; i < 5000; ++i) t += e_acute;
         return t;
       }(),
       [&] {
         std::string t;
         for (std::size_t i = 0; i < (8192 - marker.size()) / 2; ++i) t += e_acute;
         return t;
       }()},
  };
  for (const auto& c : cases) {
    OutputSummary summary;
    auto text = opencode_line_progress(c.line, summary);
    ASSERT_TRUE(text) << c.what;
    EXPECT_LE(text->size(), 8192u) << c.what;
    EXPECT_EQ(*text, c.kept + marker) << c.what;
    EXPECT_EQ(summary.last_text, *text) << c.what;
  }
  // Exactly at the limit: whole.
  OutputSummary summary;
  EXPECT_EQ(opencode_line_progress(std::string(8192, 'c'), summary), std::string(8192, 'c'));
}

TEST(OpenCodeOutput, CredentialListing) {
  struct Case {
    std::string out, err;
    bool login;
  };
  const Case cases[] = {
      {"anthropic  api key\n", "", true},
      {"No Credentials found\n", "", false},
      {"providers:\n", "NO PROVIDERS configured", false},
      {"Not logged in", "", false},
      {"0 authenticated integrations", "no authenticated integrations", false},
      {"", "", false},
      {" \n\t", "  ", false},
      {"openai \xff key", "", true},
      {"no cred", "entials", false},  // the two streams are one text
  };
  for (const auto& c : cases) EXPECT_EQ(listing_shows_login(c.out, c.err), c.login) << c.out << "|" << c.err;
}

}  // namespace
}  // namespace kiv::agents

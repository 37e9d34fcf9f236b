// The real kiv against a recording local service: the exact request each command sends (route,
// query, body and its type), and what it prints of replies the real service does not give.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv_run.hpp"
#include "testing/fake_centre.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::cli {
namespace {

using test::KivHome;
using testing::Canned;
using testing::FakeCentre;
using testing::Seen;

const std::string kId = "0b7f6f1e-9d1c-4a57-8a55-3a2f1c9e0d11";
// The JSON quotes are part of the value, so it is spliced into the replies without adding any. The
// half second is there to show that output drops fractions.
const std::string kTime = R"("2025-03-04T09:05:07.5Z")";
// One stored memory as the service would return it. `reply` wraps it in an "item" member, and its
// version 1 and key k are what memory-add prints as "v1 (k)".
const std::string kMemory =
    R"({"id":")" + kId +
    R"(","kind":"fact","key":"k","current_version":1,"value":{"b":1,"a":[true,null]},)"
    R"("conflict_state":"none","created_at":)" +
    kTime + R"(,"updated_at":)" + kTime + "}";
// Used in two shapes: wrapped in a "file" member when a file is registered, and bare when one is
// restored. Its name n and version 2 give the "restored as n v2" line.
const std::string kFile = R"({"id":")" + kId +
                          R"(","name":"n","content_hash":"abc","size_bytes":3,"version":2,)"
                          R"("created_at":)" +
                          kTime + R"(,"updated_at":)" + kTime + "}";
const std::string kConflict = R"({"id":")" + kId + R"(","item_id":")" + kId +
                              R"(","key":"k","candidates":[],)"
                              R"("state":"resolved","created_at":)" +
                              kTime + "}";
const std::string kUiState =
    R"({"page":"VOICE","paused":false,"low_motion":false,"volume":70,"revision":3,"updated_at":)" + kTime +
    "}";

// The method and path patterns every service in these tests is built with. A new route also needs
// a branch in `reply`, or that function answers it with 500.
std::vector<std::pair<std::string, std::string>> routes() {
  return {{"GET", "/v1/memories"},
          {"POST", "/v1/memories"},
          {"POST", "/v1/memories/search"},
          {"POST", "/v1/memories/extract"},
          {"GET", "/v1/memories/{id}/versions"},
          {"GET", "/v1/conflicts"},
          {"POST", "/v1/conflicts/{id}/resolve"},
          {"GET", "/v1/files"},
          {"POST", "/v1/files"},
          {"GET", "/v1/files/{id}/versions"},
          {"GET", "/v1/files/{id}/content"},
          {"POST", "/v1/files/{id}/archive"},
          {"POST", "/v1/files/{id}/restore"},
          {"GET", "/v1/history"},
          {"GET", "/v1/voice/transcripts"},
          {"POST", "/v1/ui/command"}};
}

// A reply that reads, by route.
Canned reply(const Seen& seen) {
  // Branches compare the path alone: "/v1/memories?limit=100" becomes "/v1/memories". Without a
  // '?', `find` gives npos and `substr` keeps the whole target.
  const std::string path = seen.target.substr(0, seen.target.find('?'));
  // The GET branch has to come before the next one, which tests no method and so takes the
  // remaining requests for this path. The two /v1/files branches depend on the same order.
  if (path == "/v1/memories" && seen.method == "GET") return {200, R"({"items":[]})"};
  if (path == "/v1/memories") return {200, R"({"item":)" + kMemory + R"(,"queued":false})"};
  if (path == "/v1/memories/search") return {200, R"({"results":[]})"};
  if (path == "/v1/memories/extract") return {200, R"({"extracted":0,"queued":0,"items":[]})"};
  // The suffix serves both memories and files, whatever the id between. An empty list makes either
  // command print its "No versions found" line.
  if (path.ends_with("/versions")) return {200, R"({"versions":[]})"};
  if (path == "/v1/conflicts") return {200, R"({"conflicts":[]})"};
  if (path.ends_with("/resolve"))
    return {200, R"({"conflict":)" + kConflict + R"(,"item":null,"queued":false})"};
  if (path == "/v1/files" && seen.method == "GET") return {200, R"({"files":[]})"};
  if (path == "/v1/files") return {200, R"({"file":)" + kFile + R"(,"queued":false})"};
  // Empty content, so file-content has nothing to print except a line end.
  if (path.ends_with("/content"))
    return {200, R"({"file_id":")" + kId + R"(","version":0,"content_base64":""})"};
  // The archive id is the file's own id, which is why the expected output names the same id twice.
  if (path.ends_with("/archive")) return {200, R"({"archive_id":")" + kId + R"(","queued":true})"};
  if (path.ends_with("/restore")) return {200, kFile};
  if (path == "/v1/history") return {200, R"({"conversations":[]})"};
  if (path == "/v1/voice/transcripts") return {200, "[]"};
  if (path == "/v1/ui/command") {
    const bool fails = seen.body.find("sync") != std::string::npos;
    return {200, std::string(R"({"success":)") + (fails ? "false" : "true") +
                     R"(,"intent":{"type":"sync"},"message":"centre \u001b]0;unreachable","state":)" +
                     kUiState + "}"};
  }
  return {500, "no canned reply"};
}

// Runs each command line as its own process against one shared service, then compares the last
// recorded request with the expected one as exact text. Member order in a body and parameter order
// in a query therefore matter.
TEST(LocalRequests, EachCommandSendsExactlyItsRequest) {
  FakeCentre service(routes());
  service.answer(reply);
  KivHome h;
  testing::TempDir dir;
  // The explicit length of 2 is needed because the literal starts with a zero byte, which would
  // otherwise end the string. The bytes 00 ff encode to "AP8=", the content expected for this
  // file.
  testing::write_file(dir.path() / "two.bin", std::string("\x00\xff", 2));
  testing::write_file(dir.path() / "empty", "");
  // The same UUID as `kId`, in capitals and braces. Cases that pass it expect `kId` in the route
  // or body, which shows that ids are normalised before they are sent.
  const std::string upper = "{0B7F6F1E-9D1C-4A57-8A55-3A2F1C9E0D11}";
  const std::string json = "application/json";

  // `target` is the path with its query. `type` is the expected content type, empty where the
  // request has no body.
  struct Case {
    std::vector<std::string> args;
    std::string method, target, body, type;
  };
  // The cases pin differences that are easy to lose. An option given as empty or zero is still
  // sent: `--summary ""` yields "summary":"" and `--version 0` yields ?version=0, while a missing
  // option leaves its member or parameter out. Object keys in a value are sorted, so {"b":1,
  // "a":2} goes out as {"a":2,"b":1}. An archive without a reason still sends "{}", but a restore
  // sends no body at all. With 90 seconds and 5 minutes both given, the pause text uses the
  // minutes.
  const std::vector<Case> cases = {
      {{"memories"}, "GET", "/v1/memories?limit=100", "", ""},
      {{"memories", "--limit", "0"}, "GET", "/v1/memories?limit=0", "", ""},
      {{"memory-add", "--key", "k", "--value", R"({"b":1, "a":2})"},
       "POST",
       "/v1/memories",
       R"({"kind":"fact","key":"k","value":{"a":2,"b":1}})",
       json},
      {{"memory-add", "--kind", "Habit", "--key", "", "--value", R"("x")", "--summary", "", "--project",
        upper},
       "POST",
       "/v1/memories",
       R"({"kind":"Habit","key":"","summary":"","value":"x","project_id":")" + kId + R"("})",
       json},
      {{"memory-search", "alpha", "beta"},
       "POST",
       "/v1/memories/search",
       R"({"query":"alpha beta","limit":20})",
       json},
      {{"memory-extract"}, "POST", "/v1/memories/extract", R"({"limit":200})", json},
      {{"memory-extract", "--conversation", upper, "--limit", "3"},
       "POST",
       "/v1/memories/extract",
       R"({"conversation_id":")" + kId + R"(","limit":3})",
       json},
      {{"memory-versions", upper}, "GET", "/v1/memories/" + kId + "/versions?limit=50", "", ""},
      {{"conflicts", "--limit", "7"}, "GET", "/v1/conflicts?limit=7", "", ""},
      {{"conflict-resolve", kId, "First"},
       "POST",
       "/v1/conflicts/" + kId + "/resolve",
       R"({"choice":"First"})",
       json},
      {{"conflict-resolve", kId, "merge", "--field", "profile.email"},
       "POST",
       "/v1/conflicts/" + kId + "/resolve",
       R"({"choice":"merge","field":"profile.email"})",
       json},
      {{"files"}, "GET", "/v1/files?limit=100", "", ""},
      {{"files", "--archived", "--limit", "3"}, "GET", "/v1/files?limit=3&archived=true", "", ""},
      {{"file-register", "--name", "two", "--path", (dir.path() / "two.bin").string()},
       "POST",
       "/v1/files",
       R"({"name":"two","content_base64":"AP8=","metadata":{}})",
       json},
      {{"file-register", "--name", "e", "--path", (dir.path() / "empty").string(), "--file-id", upper,
        "--mime", "a/b", "--conversation", kId, "--project", kId},
       "POST",
       "/v1/files",
       R"({"name":"e","file_id":")" + kId + R"(","content_base64":"","mime_type":"a/b","conversation_id":")" +
           kId + R"(","project_id":")" + kId + R"(","metadata":{}})",
       json},
      {{"file-versions", upper}, "GET", "/v1/files/" + kId + "/versions?limit=50", "", ""},
      {{"file-content", upper}, "GET", "/v1/files/" + kId + "/content", "", ""},
      {{"file-content", kId, "--version", "0"}, "GET", "/v1/files/" + kId + "/content?version=0", "", ""},
      {{"file-archive", kId}, "POST", "/v1/files/" + kId + "/archive", "{}", json},
      {{"file-archive", kId, "--reason", "old \"one\""},
       "POST",
       "/v1/files/" + kId + "/archive",
       R"({"reason":"old \"one\""})",
       json},
      {{"file-restore", kId}, "POST", "/v1/files/" + kId + "/restore", "", ""},
      {{"history"}, "GET", "/v1/history?limit=100", "", ""},
      {{"history", "--limit", "5"}, "GET", "/v1/history?limit=5", "", ""},
      {{"voice", "history"}, "GET", "/v1/voice/transcripts?limit=50", "", ""},
      {{"ui", "tab", "Memory"}, "POST", "/v1/ui/command", R"({"text":"open Memory"})", json},
      {{"ui", "pause", "--seconds", "90", "--minutes", "5"},
       "POST",
       "/v1/ui/command",
       R"({"text":"pause for 5 min"})",
       json},
  };
  for (const auto& c : cases) {
    // The service keeps requests across cases, so the count taken here shows that this run added
    // exactly one.
    const std::size_t before = service.seen().size();
    // The base URL ends in a slash here, yet the expected targets start with a single one, so
    // joining must not double it. The home stays empty, with address and token supplied through
    // the environment.
    auto ran =
        h.kiv(c.args, {"KIV_LOCAL_URL=" + service.url() + "/", "KIV_LOCAL_TOKEN=tok", "KIV_SOUNDS=off"});
    EXPECT_EQ(ran.status, 0) << c.args[0] << ": " << ran.err;
    const auto seen = service.seen();
    // An assertion rather than an expectation: if no request arrived, `back()` below would read an
    // empty list or an earlier case's request.
    ASSERT_EQ(seen.size(), before + 1) << c.args[0];
    const auto& s = seen.back();
    EXPECT_EQ(s.method + " " + s.target, c.method + " " + c.target) << c.args[0];
    EXPECT_EQ(s.body, c.body) << c.args[0];
    EXPECT_EQ(s.content_type, c.type) << c.args[0];
    EXPECT_EQ(s.authorization, "Bearer tok");
  }
}

TEST(LocalRequests, WhatIsPrintedOfReplies) {
  FakeCentre service(routes());
  service.answer(reply);
  KivHome h;
  // Returns the whole run, not just its output, because the ui checks below also need the status
  // and the error stream.
  auto kiv = [&](const std::vector<std::string>& args) {
    return h.kiv(args, {"KIV_LOCAL_URL=" + service.url(), "KIV_LOCAL_TOKEN=tok", "KIV_SOUNDS=off"});
  };
  // Values in byte order of their keys, whole seconds; an item null and nothing queued: one line.
  EXPECT_EQ(kiv({"memory-add", "--key", "k", "--value", "1"}).out,
            "memory " + kId +
                " saved at v1 (k) · created 2025-03-04 09:05:07 UTC · updated 2025-03-04 09:05:07 UTC\n");
  EXPECT_EQ(kiv({"conflict-resolve", kId, "dismiss"}).out, "conflict " + kId + " resolved (false)\n");
  // Separate words on the command line are joined with one space into a single query, and the
  // message quotes that joined text.
  EXPECT_EQ(kiv({"memory-search", "alpha", "beta"}).out, "No memories matched \"alpha beta\".\n");
  EXPECT_EQ(kiv({"memory-extract"}).out, "extracted 0 memories (0 queued for sync)\n");
  EXPECT_EQ(kiv({"memory-versions", kId}).out, "No versions found for " + kId + ".\n");
  EXPECT_EQ(kiv({"file-versions", kId}).out, "No versions found for " + kId + ".\n");
  EXPECT_EQ(kiv({"file-content", kId}).out, "\n");
  EXPECT_EQ(kiv({"file-archive", kId}).out, "file " + kId + " archived as " + kId + " (recoverable)\n");
  EXPECT_EQ(kiv({"file-restore", kId}).out, "file " + kId + " restored as n v2\n");
  EXPECT_EQ(kiv({"history"}).out, "No conversation history yet.\n");
  EXPECT_EQ(kiv({"voice", "history"}).out, "No voice transcripts yet.\n");

  // An action the service could not carry out: the whole panel, then its message as the error, its
  // terminal controls escaped in both.
  auto failed = kiv({"ui", "sync"});
  // The HTTP reply was 200; the exit status comes from "success" being false.
  EXPECT_EQ(failed.status, 1);
  // The doubled backslash stands for the four visible characters \x1b, so this matches only if the
  // escape character was made printable. The two adjacent lines are searched as one string to pin
  // their order.
  EXPECT_NE(failed.out.find("║ result       FAILED\n║ detail       centre \\x1b]0;unreachable\n"),
            std::string::npos)
      << failed.out;
  EXPECT_EQ(failed.err, "✗ kiv: centre \\x1b]0;unreachable\n");
  // The counterpart of the refused command: its text does not contain "sync", so `reply` reports
  // success and the panel says APPLIED.
  auto applied = kiv({"ui", "exit"});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_NE(applied.out.find("║ result       APPLIED\n"), std::string::npos) << applied.out;
}

// Kinds and conflict states the command line does not know are printed as they came, escaped.
TEST(LocalRequests, MemoryKindsAndStatesPrintedAsTheyCame) {
  auto item = [](const std::string& kind, const std::string& state) {
    return R"({"id":")" + kId + R"(","kind":")" + kind +
           R"(","key":"k","current_version":1,"value":1,"conflict_state":")" + state + R"(","created_at":)" +
           kTime + R"(,"updated_at":)" + kTime + "}";
  };
  const std::string items = "[" + item("goal", "weird") + "," + item(R"(\u001b]0;t\u0007)", "none") + "]";
  FakeCentre service(routes());
  // This handler replaces `reply` to return filled lists. It holds references to `items` and
  // `item`, which are declared before the service and so outlive it. The return type is spelled
  // out because a lambda cannot deduce one from braced lists.
  service.answer([&](const Seen& seen) -> Canned {
    const std::string path = seen.target.substr(0, seen.target.find('?'));
    if (path == "/v1/memories") return {200, R"({"items":)" + items + "}"};
    if (path == "/v1/memories/search")
      return {200, R"({"results":[{"item":)" + item("goal", "weird") + R"(,"score":1}]})"};
    if (path == "/v1/memories/extract") return {200, R"({"extracted":2,"queued":0,"items":)" + items + "}"};
    return {404, ""};
  });
  KivHome h;
  // Each run made through this helper must succeed and must print no raw escape character, so the
  // checks below only need to look for the visible form.
  auto kiv = [&](const std::vector<std::string>& args) {
    auto ran = h.kiv(args, {"KIV_LOCAL_URL=" + service.url(), "KIV_LOCAL_TOKEN=tok", "KIV_SOUNDS=off"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out.find('\x1b'), std::string::npos) << ran.out;
    return ran.out;
  };
  const std::string listed = kiv({"memories"});
  // The kind is padded to a fixed column: "goal" is 4 characters and 9 spaces follow, so the key
  // starts 13 characters after the kind does.
  EXPECT_NE(listed.find(kId + " goal         k   "), std::string::npos) << listed;
  EXPECT_NE(listed.find(" weird\n"), std::string::npos) << listed;
  // Padding counts the characters before escaping. The kind decodes to 6 characters (escape, ]0;t
  // and bell), so 7 spaces follow to make the same 13, even though its printed form is 12
  // characters wide.
  EXPECT_NE(listed.find(kId + " \\x1b]0;t\\x07       k   "), std::string::npos) << listed;
  // The 18 characters are exactly the length of the expected prefix; what follows on the line is
  // not checked. A score of 1 prints with three decimals.
  EXPECT_EQ(kiv({"memory-search", "k"}).substr(0, 18), "[1.000] goal k = 1");
  const std::string extracted = kiv({"memory-extract"});
  // The newlines on both sides make this match a whole indented line that comes after an earlier
  // one. Here the kind is followed by a single space, without the column padding of the listing.
  EXPECT_NE(extracted.find("\n  goal k = 1\n"), std::string::npos) << extracted;
  EXPECT_NE(extracted.find("\n  \\x1b]0;t\\x07 k = 1\n"), std::string::npos) << extracted;
}

}  // namespace
}  // namespace kiv::cli

// The real kiv, run as a new user would, against a real kiv-service on loopback: memories, files,
// history, voice and the shared UI state, each command's output byte for byte against golden files
// (golden/local_commands.txt plain, golden/local_commands.styled.txt as a tmux pane shows it;
// KIV_UPDATE_GOLDEN=1 rewrites them); and the errors of a service that is not there.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "json/api.hpp"
#include "kiv-core/text.hpp"
#include "kiv_run.hpp"
#include "replica/db.hpp"
#include "testing/fake_centre.hpp"
#include "testing/http_probe.hpp"
#include "testing/service_process.hpp"
#include "testing/temp_dir.hpp"
#include "tmux.hpp"

namespace kiv::cli {
namespace {

namespace fs = std::filesystem;
using test::KivHome;
using test::Ran;

// Runs kiv against a local service and compares what it prints with stored golden texts. Most
// tests share a fixture that starts a real kiv-service on a free port, and its steps append each
// command and its result to one transcript. Identifiers, times and ports differ between runs, so
// they are masked before the comparison, with one numbering kept for a whole test. The last test
// uses a stateful fake service instead, whose fixed replies let its transcript also record the
// requests kiv sent. Where tmux is installed, a second golden text covers the styled output.
const fs::path kGolden = fs::path(KIV_CLI_LOCAL_GOLDEN_DIR);

// Identifiers numbered in order of first sight, times replaced: each by a mask of its own width, so
// that the columns stay where kiv put them.
class Masks {
 public:
  // Copies the text between matches unchanged and puts a numbered name in place of each
  // identifier, then masks times and ports. The numbers live in the object, so an identifier
  // printed by one command keeps its number in later ones, and the order of calls decides the
  // numbering.
  std::string operator()(const std::string& text) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}",
                                 std::regex::icase);
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), uuid), end; it != end; ++it) {
      out.append(last, (*it)[0].first);
      const std::string lower = core::to_lower(it->str());
      // The lower-case form is the key, so both spellings share a number. An identifier already
      // known keeps its old number; a new one gets the map's size plus one, so the first is 1.
      auto [pos, fresh] = ids_.try_emplace(lower, ids_.size() + 1);
      // An identifier typed in capitals shows as one.
      std::string name = (lower == it->str() ? "uuid-" : "UUID-") + std::to_string(pos->second);
      // 36 is the length of a written UUID: "uuid-1" is filled up with 30 dots.
      name.resize(36, '.');
      out += name;
      last = (*it)[0].second;
    }
    // Adds what follows the last identifier, or the whole text when there was none.
    out.append(last, text.cend());
    // The longest time pattern goes first. If the minute pattern ran before it, "2026-03-01
    // 08:00:30.5" would become "YYYY-MM-DD hh:mm:30.5" and the seconds would stay in the golden
    // text. In the same way, the short month and day pattern must wait until the full dates are
    // gone.
    out = test::masked(out, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+)", "YYYY-MM-DD hh:mm:ss.f");
    out = test::masked(out, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)", "YYYY-MM-DD hh:mm:ss");
    out = test::masked(out, R"(\d{4}-\d\d-\d\d \d\d:\d\d)", "YYYY-MM-DD hh:mm");
    out = test::masked(out, R"(\d\d-\d\d \d\d:\d\d)", "MM-DD hh:mm");
    out = test::masked(out, R"(until \d\d:\d\d:\d\d)", "until hh:mm:ss");
    // The service binds to port 0 and so gets a different port from run to run.
    out = test::masked(out, R"(127\.0\.0\.1:\d+)", "127.0.0.1:<port>");
    return test::masked(out, R"(\d\d:\d\d:\d\d UTC)", "hh:mm:ss UTC");
  }

 private:
  std::map<std::string, std::size_t> ids_;
};

// With KIV_UPDATE_GOLDEN set, even to an empty value, this writes the file and compares nothing. A
// missing file is a failure that leaves this function but not the calling test, which goes on with
// its next statement.
void compare_golden(const std::string& name, const std::string& text) {
  const fs::path path = kGolden / name;
  if (std::getenv("KIV_UPDATE_GOLDEN") != nullptr) {
    testing::write_file(path, text);
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << path << " is missing; KIV_UPDATE_GOLDEN=1 writes it";
  EXPECT_EQ(text, testing::read_file(path)) << name;
}

// One command in a fresh tmux pane, its output and error as the pane shows them.
std::string in_pane(test::Tmux& tmux, const std::string& env, const std::string& command, Masks& masks) {
  std::string pane = tmux.run(env + " " + KIV_BINARY + " " + command + " 2>&1", 200, 40);
  while (pane.ends_with("\n\n")) pane.pop_back();
  // The masks are taken by reference, so identifiers in a pane keep the numbers they had in the
  // earlier transcript.
  return "$ kiv " + command + "\n" + masks(pane);
}

class LocalCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // An enrolled device whose centre is away: what it writes stays queued.
    test::enrolled_home(h, "http://127.0.0.1:" + std::to_string(testing::closed_port()), "session-token",
                        "7d1f0c2a-3b4e-4f50-8a61-7c8d9e0f1a2b");
    // The replica exists before the service starts: two first opens at once can meet the schema being
    // created ("database is locked"), which is the service's to settle, not these tests'.
    ASSERT_TRUE(replica::open_local_db(replica::db_path(h.home())).has_value());
    // The service gets the same home as the kiv commands, so both find the same token file and
    // replica.
    service = std::make_unique<testing::ServiceProcess>(
        std::vector<std::string>{"--bind", "127.0.0.1:0", "--no-watch"}, h.env(), out.path());
    port = service->wait_for_port();
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a port
    // that is not zero.
    ASSERT_NE(port, 0) << service->err();
    url = "http://127.0.0.1:" + std::to_string(port);
    // Read after the port is known, when the service has started, and trimmed because the value
    // goes into an HTTP header.
    token = std::string(core::trim_white_space(h.read("service-token")));
  }
  void TearDown() override {
    // The log is printed for failed tests. The pointer is checked because a test may have stopped
    // the service itself by resetting it.
    if (HasFailure() && service) std::cerr << "---- service log\n" << service->err();
  }

  // Points kiv at this test's service through its address, since the port is not known in advance.
  std::vector<std::string> extra() const { return {"KIV_LOCAL_URL=" + url, "KIV_SOUNDS=off"}; }
  Ran kiv(const std::vector<std::string>& args) const { return h.kiv(args, extra()); }

  // Runs kiv and adds the command line, its output, error line and status to the transcript.
  Ran step(const std::vector<std::string>& args) {
    // Returns the raw result, not the masked one, so that a test can take a real identifier from
    // it and pass it to the next command.
    Ran ran = kiv(args);
    std::string line = "$ kiv";
    for (const auto& a : args) line += " " + a;
    // The temporary directory is replaced in the command line, as its name differs between runs.
    // The output goes through the masks alone.
    transcript += masks(test::masked(line, out.path().string(), "<tmp>")) + "\n" + masks(ran.out);
    if (!ran.err.empty()) transcript += "[stderr] " + masks(ran.err);
    // A status is written for failures, so a step without an exit line in the golden text ended
    // with 0.
    if (ran.status != 0) transcript += "[exit " + std::to_string(ran.status) + "]\n";
    return ran;
  }

  // The first identifier on the output's first line.
  static std::string first_id(const Ran& ran) {
    // Searches the whole output and takes the earliest match. Without one it gives "none", which
    // is no valid UUID, so tests check the command's status before they use the result.
    std::smatch m;
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    return std::regex_search(ran.out, m, uuid) ? m.str() : "none";
  }

  // Talks to the service directly with its token, for data these tests need in place before kiv
  // reads it.
  testing::HttpReply post(const std::string& target, const std::string& body) const {
    return testing::http(port, "POST", target,
                         {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, body);
  }

  KivHome h;
  testing::TempDir out;
  // Declared after the home and the output directory, so it is destroyed before them and the
  // service does not outlive the directories it was given.
  std::unique_ptr<testing::ServiceProcess> service;
  std::uint16_t port = 0;
  std::string url;
  std::string token;
  std::string transcript;
  // One object for each test, because googletest builds a new fixture every time; numbering
  // therefore starts again at 1.
  Masks masks;
};

// The steps form one story in which later commands use identifiers and state from earlier ones.
// Adding, removing or moving a step changes the golden text after it, and may renumber the
// identifiers too.
TEST_F(LocalCommands, ANewUserWorksWithMemoriesFilesHistoryVoiceAndTheDashboard) {
  // Memories: none, two added, listed, searched, a new version of one.
  step({"memories"});
  auto added = step({"memory-add", "--key", "editor", "--value", R"({"theme":"dark","name":"vim"})",
                     "--summary", "the editor"});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string editor = first_id(added);
  step({"memory-add", "--kind", "preference", "--key", "colour", "--value", R"( "blue" )"});
  // Uses the key "editor" again with another value, so the version listings below have more than
  // one entry to show.
  step({"memory-add", "--key", "editor", "--value", "42"});
  step({"memories", "--limit", "10"});
  step({"memory-search", "colour"});
  step({"memory-search", "no", "such", "thing"});
  step({"memory-versions", editor});
  // The same identifier in capitals must be accepted. Where kiv echoes it in capitals, the mask
  // shows "UUID-" with the same number.
  step({"memory-versions", core::to_upper(editor)});
  step({"conflicts"});

  // A message stored through the service: its conversation's history, and the memories in it.
  ASSERT_EQ(
      post("/v1/messages", R"({"text":"I prefer green tea. My name is Ada.","title":"Morning"})").status,
      200u);
  step({"history"});
  step({"memory-extract"});

  // Files: registered, a new version, its versions and content, archived, listed, restored.
  step({"files"});
  const fs::path notes = out.path() / "notes.txt";
  testing::write_file(notes, "first draft\n");
  auto registered =
      step({"file-register", "--name", "notes.txt", "--path", notes.string(), "--mime", "text/plain"});
  ASSERT_EQ(registered.status, 0) << registered.err;
  const std::string file = first_id(registered);
  // The file is rewritten before it is registered again under the same identifier, so the two
  // versions differ in both content and size: 12 bytes, then 21.
  testing::write_file(notes, "second draft, longer\n");
  step({"file-register", "--name", "notes.txt", "--path", notes.string(), "--file-id", file});
  const fs::path empty = out.path() / "empty.bin";
  // A file of zero bytes covers the edge case of registering and listing something without
  // content.
  testing::write_file(empty, "");
  step({"file-register", "--name", "empty.bin", "--path", empty.string()});
  step({"files"});
  step({"file-versions", file});
  step({"file-content", file});
  // Asks for the older content when the file on disk already holds the second draft.
  step({"file-content", file, "--version", "1"});
  step({"file-archive", file, "--reason", "superseded"});
  // Listed after archiving and again after restoring, with the archived view between them, so the
  // transcript shows the file's way out of the list and back.
  step({"files"});
  step({"files", "--archived", "--limit", "5"});
  step({"file-restore", file});
  step({"files"});

  // Compared before the tmux check, so a machine without tmux still tests the plain output before
  // the rest is skipped.
  compare_golden("local_commands.txt", transcript);

  // The same views in a terminal: tmux shows them with their colours.
  if (!test::Tmux::installed()) GTEST_SKIP() << "tmux is not installed";
  test::Tmux tmux;
  // Starts from an empty environment, so the developer's own variables cannot change the result.
  // The entries are joined without quoting, so none of them may contain spaces.
  std::string env = "env -i";
  for (const auto& e : h.env(extra())) env += " " + e;
  std::string styled;
  // Views that leave the stored data alone, plus one bad identifier so that an error is also seen
  // in its terminal style.
  for (const std::string command : {"memories", "memory-search colour", "conflicts", "history",
                                    "files --archived", "memory-versions not-a-uuid"})
    styled += in_pane(tmux, env, command, masks);
  compare_golden("local_commands.styled.txt", styled);
}

TEST_F(LocalCommands, BadInputFailsBeforeAnythingIsSent) {
  // Each names its argument; nothing reaches the service, whose memories and files stay empty.
  const fs::path notes = out.path() / "n.txt";
  testing::write_file(notes, "x");
  // Some cases hold two bad arguments to fix which is reported first: a bad JSON value comes
  // before a bad project, and an unreadable path before a bad file identifier. In the second case
  // the object takes columns 1 to 7 and a space column 8, so the trailing text starts at column 9.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"memory-add", "--key", "k", "--value", "blue", "--project", "nope"},
       "value must be valid JSON (e.g. \"text\", 42, {...}): expected value at line 1 column 1"},
      {{"memory-add", "--key", "k", "--value", R"({"a":1} more)"},
       "value must be valid JSON (e.g. \"text\", 42, {...}): trailing characters at line 1 column 9"},
      {{"memory-add", "--key", "k", "--value", "1", "--project", "nope"}, "invalid project UUID"},
      {{"memory-extract", "--conversation", "nope"}, "invalid conversation UUID"},
      {{"memory-versions", "nope"}, "invalid memory UUID"},
      {{"conflict-resolve", "nope", "first"}, "invalid conflict UUID"},
      {{"file-register", "--name", "n", "--path", (out.path() / "missing").string(), "--file-id", "nope"},
       "could not read " + (out.path() / "missing").string() + ": No such file or directory"},
      {{"file-register", "--name", "n", "--path", notes.string(), "--file-id", "nope"}, "invalid file UUID"},
      {{"file-register", "--name", "n", "--path", notes.string(), "--conversation", "nope"},
       "invalid conversation UUID"},
      {{"file-register", "--name", "n", "--path", notes.string(), "--project", "nope"},
       "invalid project UUID"},
      {{"file-versions", "nope"}, "invalid file UUID"},
      {{"file-content", "nope"}, "invalid file UUID"},
      {{"file-archive", "nope"}, "invalid file UUID"},
      {{"file-restore", "nope"}, "invalid file UUID"},
  };
  for (const auto& [args, message] : cases) {
    auto ran = kiv(args);
    EXPECT_EQ(ran.status, 1) << args[0];
    EXPECT_EQ(ran.out, "") << args[0];
    // Compares the start of the message, so further text after it is allowed.
    EXPECT_TRUE(ran.err.starts_with("✗ kiv: " + message)) << ran.err;
  }
  // Empty lists at the end show that none of the failed commands above stored anything.
  EXPECT_EQ(kiv({"memories"}).out, "No memories yet. They are extracted automatically from messages.\n");
  EXPECT_EQ(kiv({"files"}).out, "No files registered yet.\n");

  // A bad identifier fails before the endpoint is looked up: a home without a token gets none.
  KivHome fresh;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"memory-versions", "nope"}, {"file-content", "{nope}"}, {"conflict-resolve", "x", "first"}}) {
    // Called without the fixture's address, so nothing but the early failure keeps kiv from
    // looking for an endpoint in this home.
    auto ran = fresh.kiv(args, {"KIV_SOUNDS=off"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_FALSE(fresh.has("service-token")) << args[0];
  }
}

TEST_F(LocalCommands, AServiceThatIsNotThereOrAnswersBadly) {
  service.reset();  // the port is closed now
  // The last command gets a well-formed identifier. A malformed one would fail in the argument
  // check and never reach the connection error tested here.
  const std::vector<std::vector<std::string>> commands = {
      {"memories"},
      {"memory-add", "--key", "k", "--value", "1"},
      {"memory-search", "q"},
      {"memory-extract"},
      {"conflicts"},
      {"files"},
      {"history"},
      {"voice", "status"},
      {"voice", "session"},
      {"ui", "status"},
      {"ui", "sync"},
      {"file-restore", "00000000-0000-4000-8000-000000000000"}};
  for (const auto& args : commands) {
    auto ran = kiv(args);
    EXPECT_EQ(ran.status, 1) << args[0];
    EXPECT_EQ(ran.out, "");
    // The text after the last colon is the cause of the failed connection, which is left open
    // here.
    EXPECT_TRUE(ran.err.starts_with("✗ kiv: could not reach kiv-service; is it running?: ")) << ran.err;
  }

  // A service that answers 404 with a body of its own, and one that answers 204 without a body.
  testing::FakeCentre fake({{"GET", "/v1/memories"}, {"GET", "/v1/files"}});
  // Sends kiv to the fake with a token from the environment, in place of the address of the
  // stopped service.
  auto with_fake = [&](const std::vector<std::string>& args) {
    return h.kiv(args, {"KIV_LOCAL_URL=" + fake.url(), "KIV_LOCAL_TOKEN=t", "KIV_SOUNDS=off"});
  };
  // In this raw string the escape is six plain characters, not a control byte. The expected error
  // shows it still in that form, so printing the body cannot make the terminal act on it.
  fake.answer(404, R"({"error":"no \u001b[2J route"})");
  auto missing = with_fake({"memories"});
  EXPECT_EQ(missing.err,
            "✗ kiv: local service returned 404 Not Found: {\"error\":\"no \\u001b[2J route\"}\n");
  // A success status is not enough: the file list needs a JSON body, so an empty one gives an
  // error and nothing on standard output.
  fake.answer(204, "");
  auto empty = with_fake({"files"});
  EXPECT_TRUE(empty.err.starts_with("✗ kiv: invalid response from local service: ")) << empty.err;
  EXPECT_EQ(empty.out, "");
}

TEST_F(LocalCommands, VoiceAndTheDashboardsSharedStateThroughTheService) {
  // Two lines are stored first, one for each speaker, so that the voice history below is not
  // empty.
  for (const std::string body : {R"({"speaker":"user","text":"good morning"})",
                                 R"({"speaker":"assistant","text":"Good morning to you"})"}) {
    auto saved = post("/v1/voice/transcripts", body);
    ASSERT_EQ(saved.status, 200u) << saved.body;
  }
  // The order matters because the UI state carries over: the volume is set to 40 before "UP", and
  // the status is shown before and during the pause. "UP", "Reduced" and "Toggle" are written with
  // capitals to try the arguments in another case.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"voice", "status"},
                                             {"voice", "toggle"},
                                             {"voice", "session"},
                                             {"voice", "history"},
                                             {"ui", "status"},
                                             {"ui", "tab", "Memory"},
                                             {"ui", "volume", "40"},
                                             {"ui", "volume", "UP"},
                                             {"ui", "pause", "--minutes", "5"},
                                             {"ui", "status"},
                                             {"ui", "resume"},
                                             {"ui", "motion", "Reduced"},
                                             {"ui", "voice", "Toggle"},
                                             {"ui", "sync"},
                                             {"ui", "command", "make", "coffee"}})
    step(args);
  compare_golden("voice_ui_service.txt", transcript);
}

// The service's voice and UI routes as a recording fake, for replies the real service gives only with a
// centre and a capture program: it keeps the UI state the phrases change and answers as the real routes do.
class VoiceAndUiService {
 public:
  VoiceAndUiService()
      : fake_({{"GET", "/v1/voice"},
               {"POST", "/v1/voice/toggle"},
               {"POST", "/v1/voice/session"},
               {"GET", "/v1/voice/transcripts"},
               {"GET", "/v1/ui"},
               {"POST", "/v1/ui/command"}}) {
    // The handler keeps a pointer to this object, so the object must stay where it was built and
    // may not be copied or moved.
    fake_.answer([this](const testing::Seen& seen) { return answer(seen); });
  }
  std::string url() const { return fake_.url(); }
  std::vector<testing::Seen> seen() const { return fake_.seen(); }

 private:
  // A fixed time, so replies do not depend on the clock. The quotes belong to the value, which is
  // inserted into the JSON as it is.
  static constexpr const char* kAt = R"("2026-03-01T08:00:00Z")";

  // The muted flag sets two fields that must agree, the setting and the state name; everything
  // else is constant.
  std::string snapshot() const {
    return std::string(R"({"settings":{"listening_enabled":true,"muted":)") + (muted_ ? "true" : "false") +
           R"(,"wake_phrase":"hey kiv","voice":"default","speaking_rate":100,"platform":"linux"},)"
           R"("session":{"available":true,"kind":"realtime","expires_at":"2026-03-01T08:15:30.500Z"},"state":)" +
           (muted_ ? R"("muted")" : R"("listening")") +
           R"(,"transcripts":[],"can_background_listen":false,)"
           R"("wake":{"backend":"energy-vad","active":true,"frames_processed":1200}})";
  }
  // The end of the pause is left out altogether when not paused, rather than sent as null, so kiv
  // meets both shapes of the reply.
  std::string state() const {
    return R"({"page":")" + page_ + R"(","paused":)" + (paused_ ? "true" : "false") +
           (paused_ ? R"(,"pause_until":"2026-03-01T08:05:00.250Z")" : "") + R"(,"low_motion":)" +
           (low_motion_ ? "true" : "false") + R"(,"volume":)" + std::to_string(volume_) + R"(,"revision":)" +
           std::to_string(revision_) + R"(,"updated_at":)" + kAt + "}";
  }
  // The intent is ready-made JSON, while the message is put between quotes without escaping and so
  // must hold no quotes itself. The reply includes the current state, so a caller changes the
  // state first and builds the result afterwards.
  std::string result(bool success, const std::string& intent, const std::string& message) const {
    return std::string(R"({"success":)") + (success ? "true" : "false") + R"(,"intent":)" + intent +
           R"(,"message":")" + message + R"(","state":)" + state() + "}";
  }

  // Chooses by the target alone. The fixed targets return early, and what is left is treated as a
  // UI command.
  testing::Canned answer(const testing::Seen& seen) {
    if (seen.target == "/v1/voice") return {200, snapshot()};
    if (seen.target == "/v1/voice/toggle") {
      muted_ = !muted_;
      return {200, snapshot()};
    }
    if (seen.target == "/v1/voice/session") return {200, R"({"available":false,"kind":"unconfigured"})"};
    // Matched by its beginning, so a query string after the path is accepted.
    if (seen.target.starts_with("/v1/voice/transcripts"))
      return {200, R"([{"id":"0b7f6f1e-9d1c-4a57-8a55-3a2f1c9e0d11","speaker":"user","text":"open memory",)"
                   R"("created_at":"2026-03-01T07:59:10Z"},{"id":"0b7f6f1e-9d1c-4a57-8a55-3a2f1c9e0d12",)"
                   R"("speaker":"assistant","text":"Memory is open","created_at":"2026-03-01T07:59:11Z"}])"};
    if (seen.target == "/v1/ui") return {200, state()};
    auto body = json::parse_value(seen.body);
    // A body that does not parse gives an empty phrase, which matches nothing below and ends in
    // the 400 reply.
    const std::string phrase = body ? body->value("text", std::string()) : std::string();
    // Raised before the phrase is examined, so that an accepted command's reply already carries
    // the new revision. The first accepted command takes it from 1 to 2.
    ++revision_;
    if (phrase == "open Memory") {
      page_ = "MEMORY";
      return {200, result(true, R"({"type":"navigate","page":"MEMORY"})", "Opened MEMORY")};
    }
    if (phrase == "set volume to 40" || phrase == "volume up") {
      // From the starting 70, "set volume to 40" gives 40 and "volume up" then gives 50.
      volume_ = phrase == "volume up" ? volume_ + 10 : 40;
      return {200, result(true, R"({"type":"volume","level":null,"delta":10})",
                          "Volume " + std::to_string(volume_) + "%")};
    }
    if (phrase == "pause for 5 min") {
      paused_ = true;
      return {200, result(true, R"({"type":"pause","seconds":300})", "Task view paused for 300 seconds")};
    }
    if (phrase == "resume") {
      paused_ = false;
      return {200, result(true, R"({"type":"resume_ui"})", "Task view resumed")};
    }
    if (phrase == "low motion") {
      low_motion_ = true;
      return {200, result(true, R"({"type":"set_motion","low_motion":true})", "Low motion on")};
    }
    if (phrase == "sync")
      return {200, result(false, R"({"type":"sync"})", "sync failed: centre unreachable")};
    // Takes back the increase made above, since a phrase that is not recognised changes no state.
    --revision_;
    return {400, R"({"error":"unrecognised control command: )" + phrase + R"("})"};
  }

  // These starting values are what the first status shows, before a command has changed them.
  std::string page_ = "VOICE";
  bool paused_ = false;
  bool low_motion_ = false;
  bool muted_ = false;
  int volume_ = 70;
  int revision_ = 1;
  // The last member, so it is destroyed first, while the state its handler reads still exists.
  testing::FakeCentre fake_;
};

TEST(VoiceAndUiCommands, StatePanelsAndPhrasesAsTheServiceAnswers) {
  VoiceAndUiService service;
  KivHome h;
  // Address and token both come from the environment, so this home needs no enrolment and no token
  // file.
  const std::vector<std::string> extra{"KIV_LOCAL_URL=" + service.url(), "KIV_LOCAL_TOKEN=tok",
                                       "KIV_SOUNDS=off"};
  const std::vector<std::vector<std::string>> steps = {{"voice", "status"},
                                                       {"voice", "toggle"},
                                                       {"voice", "session"},
                                                       {"voice", "history"},
                                                       {"ui", "status"},
                                                       {"ui", "tab", "Memory"},
                                                       {"ui", "volume", "40"},
                                                       {"ui", "volume", "UP"},
                                                       {"ui", "pause", "--minutes", "5"},
                                                       {"ui", "status"},
                                                       {"ui", "resume"},
                                                       {"ui", "motion", "Reduced"},
                                                       {"ui", "sync"},
                                                       {"ui", "command", "make", "coffee"}};
  std::string transcript;
  for (const auto& args : steps) {
    // The fake keeps all requests in one growing list. Remembering its length here lets the loop
    // below pick out those made by this command.
    const std::size_t before = service.seen().size();
    auto ran = h.kiv(args, extra);
    transcript += "$ kiv";
    for (const auto& a : args) transcript += " " + a;
    transcript += "\n";
    const auto seen = service.seen();
    // Lines starting with ">" record method, target and body, so the golden text fixes what kiv
    // sends as well as what it prints. A command that sends nothing adds no such line.
    for (std::size_t i = before; i < seen.size(); ++i)
      transcript += "> " + seen[i].method + " " + seen[i].target +
                    (seen[i].body.empty() ? "" : " " + seen[i].body) + "\n";
    // Added without masks, because identifiers and times in the fake's replies are constants.
    transcript += ran.out;
    if (!ran.err.empty()) transcript += "[stderr] " + ran.err;
    if (ran.status != 0) transcript += "[exit " + std::to_string(ran.status) + "]\n";
  }
  compare_golden("voice_ui_commands.txt", transcript);

  if (!test::Tmux::installed()) GTEST_SKIP() << "tmux is not installed";
  test::Tmux tmux;
  std::string env = "env -i";
  for (const auto& e : h.env(extra)) env += " " + e;
  Masks masks;
  std::string styled;
  // These run against the state the steps above left in the fake, so a change to those steps can
  // alter this golden text as well.
  for (const std::string command : {"voice status", "voice session", "voice history", "ui status", "ui sync"})
    styled += in_pane(tmux, env, command, masks);
  compare_golden("voice_ui_commands.styled.txt", styled);
}

}  // namespace
}  // namespace kiv::cli

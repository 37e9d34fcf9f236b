// Command lines of kiv: what each becomes, read in-process, and how the real program ends on it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "child.hpp"
#include "cli/grammar.hpp"

namespace kiv::cli {

// Enough of a Cli for a failure message: the globals and the subcommand's name.
void PrintTo(const Cli& cli, std::ostream* os) {
  *os << "Cli{server=" << cli.server.value_or("<none>") << ", plain=" << cli.plain
      << ", command=" << build_cli().subcommands[cli.command.index()].name << "}";
}

namespace {

// How a command line ends instead of being run: the status, and a piece of the text, which goes to
// standard output with status 0 and to standard error with status 2.
struct Ends {
  // The status also decides the stream: 0 goes with standard output and 2 with standard error.
  int status = 2;
  // A view, so it needs text that outlives the table; the cases pass string literals. It is
  // searched for anywhere in the text, so it may start in the middle of a message.
  std::string_view fragment;
};

struct Case {
  std::vector<std::string> words;
  // Which alternative is set decides what the tests check: a Cli must be equal in all its fields,
  // an Ends is compared by status and fragment.
  std::variant<Cli, Ends> expected;
};

// For command lines that leave the globals alone: no --server and plain off. Cases that set a
// global write the Cli out themselves.
Cli run(CliCommand command) {
  return Cli{.command = std::move(command)};
}
// For errors in the command line, all of which end with status 2.
Ends refused(std::string_view fragment) {
  return {2, fragment};
}
// For help and version texts. The status has to be given because the same help ends with 0 when it
// was asked for and with 2 when it appears because the command is missing.
Ends shows(int status, std::string_view fragment) {
  return {status, fragment};
}

std::variant<Cli, args::Exit> parse(const std::vector<std::string>& words) {
  // The first word is the program's path. The expected texts still say "kiv", so the usage lines
  // must not be built from this path.
  std::vector<const char*> argv{"/usr/local/bin/kiv"};
  // The pointers lead into `words`, which outlives the call to parse_cli. No null pointer is added
  // at the end.
  for (const auto& w : words) argv.push_back(w.c_str());
  return parse_cli(argv);
}

// Brackets show where each word begins and ends, so `send [hello] [world]` and `send [hello
// world]`, two different cases, can be told apart in a failure message.
std::string line_of(const std::vector<std::string>& words) {
  std::string out = "kiv";
  for (const auto& w : words) out += " [" + w + "]";
  return out;
}

// Built on the first call and shared by both tests of command lines, so a line added here is read
// in-process and also given to the real program.
const std::vector<Case>& cases() {
  // Numbers may have a plus sign or leading zeros (017 is 17) but no blanks, hexadecimal or
  // fractions. Limits differ in width: messages stops at 4294967295, while files accepts
  // 4294967296 and history goes up to 18446744073709551615. A separate word "-1" looks like an
  // option, so the value counts as missing; "--limit=-5" does reach the number reader and is
  // refused there. After "--" words are plain text, and "-" alone is text as well.
  static const std::vector<Case> all = {
      // The top level.
      {{}, shows(2, "Usage: kiv [OPTIONS] <COMMAND>")},
      {{"--help"}, shows(0, "Usage: kiv [OPTIONS] <COMMAND>")},
      {{"-h"}, shows(0, "Commands:")},
      {{"--version"}, shows(0, "kiv 0.1.0\n")},
      {{"-V"}, shows(0, "kiv 0.1.0\n")},
      {{"--version=2"}, refused("unexpected argument '--version=2' found")},
      {{"--plain"}, refused("a subcommand is required but one was not provided")},
      {{"--"}, refused("a subcommand is required")},
      {{"bogus"}, refused("unrecognized subcommand 'bogus'")},
      {{"help"}, shows(0, "Usage: kiv [OPTIONS] <COMMAND>")},
      {{"help", "voice", "history"}, shows(0, "Usage: kiv voice history [OPTIONS]")},
      {{"help", "enroll"}, shows(0, "Register this device with the centre")},
      {{"help", "nope"}, refused("unrecognized subcommand 'nope'")},
      {{"help", "help"}, shows(0, "Usage: kiv help [COMMAND]...")},
      {{"status"}, run(Status{})},
      {{"status", "--plain"}, Cli{.plain = true, .command = Status{}}},
      {{"--plain", "status"}, Cli{.plain = true, .command = Status{}}},
      {{"--plain", "status", "--plain"}, refused("the argument '--plain' cannot be used multiple times")},
      {{"--server", "https://c.example", "status"}, Cli{.server = "https://c.example", .command = Status{}}},
      {{"status", "--server=https://c.example"}, Cli{.server = "https://c.example", .command = Status{}}},
      {{"--server", "a", "status", "--server", "b"},
       refused("'--server <SERVER>' cannot be used multiple times")},
      {{"--server"}, refused("a value is required for '--server <SERVER>'")},
      {{"status", "--version"}, refused("unexpected argument '--version' found")},
      {{"status", "-V"}, refused("unexpected argument '-V' found")},
      {{"status", "--help"}, shows(0, "Show local identity, session and replica status")},
      {{"status", "-x"}, refused("unexpected argument '-x' found")},
      {{"login", "now"}, refused("unexpected argument 'now' found")},
      {{"send", "caf\xff"}, refused("invalid UTF-8 was detected")},
      {{"send", "--title", "\xc3\x28", "x"}, refused("invalid UTF-8 was detected")},

      // Identity, account and devices.
      {{"init"}, run(Init{})},
      {{"init", "--name", "desk", "--platform", "Linux", "--force"},
       run(Init{.name = "desk", .platform = "Linux", .force = true})},
      {{"init", "--name", "a", "--name", "b"}, refused("'--name <NAME>' cannot be used multiple times")},
      {{"init", "--force=yes"}, refused("unexpected value 'yes' for '--force' found")},
      {{"init", "--name="}, run(Init{.name = ""})},
      {{"enroll", "--server", "S", "--token", "T"}, run(Enroll{.server = "S", .enrollment_token = "T"})},
      {{"enroll", "--enrollment-token=T", "--name", "n", "--server", "S"},
       run(Enroll{.server = "S", .enrollment_token = "T", .name = "n"})},
      {{"--server", "X", "enroll", "--token", "T"},
       refused("required arguments were not provided:\n  --server <SERVER>")},
      {{"--server", "X", "enroll", "--server", "S", "--token", "T"},
       Cli{.server = "X", .command = Enroll{.server = "S", .enrollment_token = "T"}}},
      {{"enroll", "--server", "S", "--token", "T", "--enrollment-token", "U"},
       refused("cannot be used multiple times")},
      {{"enroll", "--server", "S"}, refused("  --enrollment-token <ENROLLMENT_TOKEN>")},
      {{"revoke"}, run(Revoke{})},
      {{"revoke", "abc"}, run(Revoke{.device_id = "abc"})},
      {{"revoke", "a", "b"}, refused("unexpected argument 'b' found")},

      // Conversations, sync and the emergency stop.
      {{"send", "hello", "world"}, run(Send{.text = {"hello", "world"}})},
      {{"send", "hello world"}, run(Send{.text = {"hello world"}})},
      {{"send", "--conversation", "C", "hi", "--title", "T", "there"},
       run(Send{.conversation = "C", .title = "T", .text = {"hi", "there"}})},
      {{"send"}, refused("required arguments were not provided:\n  <TEXT>...")},
      {{"send", "-x"}, refused("unexpected argument '-x' found")},
      {{"send", "--", "-x", "--plain"}, run(Send{.text = {"-x", "--plain"}})},
      {{"send", "-"}, run(Send{.text = {"-"}})},
      {{"send", "--title", "-x", "hi"}, refused("a value is required for '--title <TITLE>'")},
      {{"messages"}, run(Messages{.limit = 50})},
      {{"messages", "--limit", "0"}, run(Messages{.limit = 0})},
      {{"messages", "--limit", "4294967295"}, run(Messages{.limit = 4294967295u})},
      {{"messages", "--limit", "4294967296"},
       refused("invalid value '4294967296' for '--limit <LIMIT>': number too large to fit in target type")},
      {{"messages", "--limit", "-1"}, refused("a value is required for '--limit <LIMIT>'")},
      {{"conversations"}, run(Conversations{.limit = 50})},
      {{"conversations", "--limit", "4294967295"}, run(Conversations{.limit = 4294967295u})},
      {{"history"}, run(History{.limit = 100})},
      {{"history", "--limit", "18446744073709551615"}, run(History{.limit = 18446744073709551615u})},
      {{"history", "--limit", "18446744073709551616"}, refused("number too large to fit in target type")},
      {{"history", "--limit", "+7"}, run(History{.limit = 7})},
      {{"history", "--limit=-5"},
       refused("invalid value '-5' for '--limit <LIMIT>': invalid digit found in string")},
      {{"stop"}, run(Stop{.scope = "global"})},
      {{"stop", "--scope", "local", "--reason", "maintenance"},
       run(Stop{.scope = "local", .reason = "maintenance"})},
      {{"stop", "--scope", "LOCAL"}, run(Stop{.scope = "LOCAL"})},
      {{"stop", "--reason", "-"}, run(Stop{.scope = "global", .reason = "-"})},
      {{"sync", "now"}, refused("unexpected argument 'now' found")},

      // The coding agent.
      {{"agent-task", "--workspace", ".", "add", "a", "retry", "loop"},
       run(AgentTask{.workspace = ".", .instructions = {"add", "a", "retry", "loop"}})},
      {{"agent-task", "fix", "--workspace", "w", "it", "--worktree-name", "n", "--timeout", "+30", "now"},
       run(AgentTask{
           .workspace = "w", .worktree_name = "n", .timeout = 30, .instructions = {"fix", "it", "now"}})},
      {{"agent-task", "--workspace", "w", "--worktree", "--timeout", "0", "--", "--verbose"},
       run(AgentTask{.workspace = "w", .worktree = true, .timeout = 0, .instructions = {"--verbose"}})},
      {{"agent-task", "fix", "it"}, refused("  --workspace <WORKSPACE>")},
      {{"agent-task", "--workspace", "."}, refused("  <INSTRUCTIONS>...")},
      {{"agent-task", "--workspace", "a", "--workspace", "b", "x"}, refused("cannot be used multiple times")},
      {{"agent-task", "--workspace", "w", "--timeout", "1.5", "x"}, refused("invalid digit found in string")},
      {{"agent-events", "T", "--follow"}, run(AgentEvents{.task_id = "T", .follow = true})},
      {{"agent-events", "--follow", "T"}, run(AgentEvents{.task_id = "T", .follow = true})},
      {{"agent-events", "T", "--follow=1"}, refused("unexpected value '1' for '--follow'")},
      {{"agent-status"}, refused("  <TASK_ID>")},
      {{"agent-cancel", "a", "b"}, refused("unexpected argument 'b' found")},
      {{"agent-runtime"}, run(AgentRuntime{})},
      {{"agent-runtime", "docker"}, run(AgentRuntime{.runtime = "docker"})},
      {{"agent-install", "--from", "./bin/oc"}, run(AgentInstall{.from = "./bin/oc"})},
      {{"agent-tasks"}, run(AgentTasks{.limit = 50})},
      {{"worktree-remove", "/tmp/w"}, run(WorktreeRemove{.path = "/tmp/w"})},

      // Memories and conflicts.
      {{"memories"}, run(Memories{.limit = 100})},
      {{"memory-add", "--key", "user.timezone", "--value", "1"},
       run(MemoryAdd{.kind = "fact", .key = "user.timezone", .value = "1"})},
      {{"memory-add", "--kind", "goal", "--key", "k", "--value", "{\"a\":1}", "--summary", "s", "--project",
        "p"},
       run(MemoryAdd{.kind = "goal", .key = "k", .value = "{\"a\":1}", .summary = "s", .project = "p"})},
      {{"memory-add", "--key", "k"}, refused("  --value <VALUE>")},
      {{"memory-search", "what", "is", "my", "timezone"},
       run(MemorySearch{.query = {"what", "is", "my", "timezone"}, .limit = 20})},
      {{"memory-search"}, refused("  <QUERY>...")},
      {{"memory-extract"}, run(MemoryExtract{.limit = 200})},
      {{"memory-versions", "abc"}, run(MemoryVersions{.id = "abc", .limit = 50})},
      {{"memory-versions", "abc", "--limit", " 5"}, refused("invalid value ' 5' for '--limit <LIMIT>'")},
      {{"conflicts", "--limit", "ten"}, refused("invalid digit found in string")},
      {{"conflicts"}, run(Conflicts{.limit = 50})},
      {{"conflict-resolve", "ID", "merge", "--field", "profile.name"},
       run(ConflictResolve{.id = "ID", .choice = "merge", .field = "profile.name"})},
      {{"conflict-resolve", "ID"}, refused("  <CHOICE>")},

      // Files.
      {{"files"}, run(Files{.limit = 100})},
      {{"files", "--archived", "--limit", "5"}, run(Files{.archived = true, .limit = 5})},
      {{"files", "--limit", "4294967296"}, run(Files{.limit = 4294967296u})},
      {{"files", "--limit", "+5"}, run(Files{.limit = 5})},
      {{"files", "--limit", "017"}, run(Files{.limit = 17})},
      {{"files", "--limit", "0x10"}, refused("invalid digit found in string")},
      {{"files", "--limit", "+"}, refused("invalid digit found in string")},
      {{"files", "--limit="}, refused("cannot parse integer from empty string")},
      {{"files", "--archived=true"}, refused("unexpected value 'true' for '--archived'")},
      {{"file-register", "--name", "report", "--path", "./report.pdf"},
       run(FileRegister{.name = "report", .path = "./report.pdf"})},
      {{"file-register", "--path", "p"}, refused("  --name <NAME>")},
      {{"file-versions", "F"}, run(FileVersions{.id = "F", .limit = 50})},
      {{"file-content", "F"}, run(FileContent{.id = "F"})},
      {{"file-content", "F", "--version", "3"}, run(FileContent{.id = "F", .version = 3})},
      {{"file-content", "--version", "4294967295", "F"}, run(FileContent{.id = "F", .version = 4294967295u})},
      {{"file-content", "F", "--version", "4294967296"}, refused("number too large to fit in target type")},
      {{"file-archive", "F"}, run(FileArchive{.id = "F"})},
      {{"file-restore"}, refused("  <FILE_ID>")},
      {{"file-restore", "abc"}, run(FileRestore{.id = "abc"})},

      // Voice.
      {{"voice"}, shows(2, "Usage: kiv voice [OPTIONS] <COMMAND>")},
      {{"--plain", "voice"}, shows(2, "Inspect and control the local voice foundation")},
      {{"voice", "--plain"}, refused("a subcommand is required but one was not provided")},
      {{"voice", "help"}, shows(0, "Usage: kiv voice [OPTIONS] <COMMAND>")},
      {{"voice", "help", "history"}, shows(0, "Usage: kiv voice history [OPTIONS]")},
      {{"voice", "history"}, run(Voice{voice::History{.limit = 50}})},
      {{"voice", "history", "--limit=7"}, run(Voice{voice::History{.limit = 7}})},
      {{"voice", "history", "--limit", "18446744073709551615"},
       run(Voice{voice::History{.limit = 18446744073709551615u}})},
      {{"voice", "transcripts"}, refused("unrecognized subcommand 'transcripts'")},
      {{"voice", "status", "--limit", "5"}, refused("unexpected argument '--limit' found")},
      {{"voice", "--plain", "status"}, Cli{.plain = true, .command = Voice{voice::Status{}}}},
      {{"voice", "history", "--plain", "--limit", "3"},
       Cli{.plain = true, .command = Voice{voice::History{.limit = 3}}}},
      {{"voice", "toggle"}, run(Voice{voice::Toggle{}})},
      {{"voice", "session", "-V"}, refused("unexpected argument '-V' found")},

      // The shared UI state.
      {{"ui"}, shows(2, "Usage: kiv ui [OPTIONS] <COMMAND>")},
      {{"ui", "--plain"}, refused("a subcommand is required but one was not provided")},
      {{"ui", "STOP"}, refused("unrecognized subcommand 'STOP'")},
      {{"ui", "status"}, run(Ui{ui::Status{}})},
      {{"ui", "command", "pause", "for", "5", "min"},
       run(Ui{ui::Command{.text = {"pause", "for", "5", "min"}}})},
      {{"ui", "command", "pause for 5 min"}, run(Ui{ui::Command{.text = {"pause for 5 min"}}})},
      {{"ui", "command"}, refused("  <TEXT>...")},
      {{"ui", "tab", "Nowhere"}, run(Ui{ui::Tab{.page = "Nowhere"}})},
      {{"ui", "volume", "150"}, run(Ui{ui::Volume{.value = "150"}})},
      {{"ui", "volume", "-10"}, refused("unexpected argument '-10' found")},
      {{"ui", "volume", "--", "-10"}, run(Ui{ui::Volume{.value = "-10"}})},
      {{"ui", "pause"}, run(Ui{ui::Pause{}})},
      {{"ui", "pause", "--minutes", "5", "--seconds", "10"}, run(Ui{ui::Pause{.seconds = 10, .minutes = 5}})},
      {{"ui", "pause", "--seconds", "+30"}, run(Ui{ui::Pause{.seconds = 30}})},
      {{"ui", "pause", "--seconds=-5"}, refused("invalid digit found in string")},
      {{"ui", "pause", "--seconds", "5", "--seconds", "6"}, refused("cannot be used multiple times")},
      {{"ui", "stop", "--seconds", "5"}, refused("unexpected argument '--seconds' found")},
      {{"ui", "motion", "sideways"}, run(Ui{ui::Motion{.mode = "sideways"}})},
      {{"ui", "voice", "TOGGLE"}, run(Ui{ui::Voice{.action = "TOGGLE"}})},
      {{"ui", "voice", "on", "off"}, refused("unexpected argument 'off' found")},
      {{"ui", "--plain", "sync"}, Cli{.plain = true, .command = Ui{ui::Sync{}}}},
      {{"ui", "sync", "--plain"}, Cli{.plain = true, .command = Ui{ui::Sync{}}}},
      {{"ui", "exit", "--server", "S"}, Cli{.server = "S", .command = Ui{ui::Exit{}}}},
  };
  // The enroll command has a --server of its own beside the global one. Written before "enroll" it
  // sets the global and leaves the required one missing; both may be given together. --token and
  // --enrollment-token are one option, so using both is a repetition. Words with a limited set of
  // meanings, such as "ui volume 150" or "stop --scope LOCAL", are kept as typed and not judged at
  // this stage.
  return all;
}

TEST(CommandLines, ParseIntoTheirRecordOrEndAsTheGrammarSays) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(line_of(c.words));
    auto parsed = parse(c.words);
    // The case decides which result is expected; the parsed result is then checked to be of that
    // kind.
    if (const auto* expected = std::get_if<Cli>(&c.expected)) {
      // ASSERT, because std::get on the wrong alternative would throw. The text after << is
      // evaluated only when the check fails, and then the Exit is there to be read.
      ASSERT_TRUE(std::holds_alternative<Cli>(parsed)) << std::get<args::Exit>(parsed).text;
      // Compares the whole record, so a default that changed (such as the limit of 50 for
      // messages) or a global set by mistake is found too.
      EXPECT_EQ(std::get<Cli>(parsed), *expected);
      continue;
    }
    const auto& ends = std::get<Ends>(c.expected);
    // Stops here if a line that should have been refused was accepted; the next statement could
    // not read it.
    ASSERT_TRUE(std::holds_alternative<args::Exit>(parsed));
    const auto& exit = std::get<args::Exit>(parsed);
    EXPECT_EQ(exit.status, ends.status);
    // Only a piece is looked for here; the whole text is compared between this reading and the
    // real program in the next test.
    EXPECT_NE(exit.text.find(ends.fragment), std::string::npos) << exit.text;
    // Status 2 without "error: " means that help was shown because a subcommand is missing. That
    // is allowed only when nothing was typed or the line ends in "voice" or "ui". So `--plain
    // voice` shows the help, while `voice --plain` has to be an error.
    if (ends.status == 2 && !exit.text.starts_with("error: ")) {
      EXPECT_TRUE(c.words.empty() || c.words.back() == "voice" || c.words.back() == "ui") << exit.text;
    }
  }
}

// The program itself: a parsed command runs (without HOME it fails before any output, one error line
// on standard error with status 1); every other line ends with its text on the one stream its status
// gives.
TEST(CommandLines, TheProgramEndsOnEachLineWithItsStatusAndStream) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(line_of(c.words));
    // The empty list leaves the program without HOME, so that even lines such as `init` or `stop`
    // fail early and change nothing.
    auto ran = test::run_program(KIV_BINARY, c.words, {});
    if (std::holds_alternative<Cli>(c.expected)) {
      EXPECT_EQ(ran.status, 1);
      // A command must find out that it has no home before it prints anything.
      EXPECT_EQ(ran.out, "");
      EXPECT_TRUE(ran.err.starts_with("✗ kiv: ")) << ran.err;
      // The first line break has to be the last character, which means exactly one line. For empty
      // text both sides would be equal as well, since size() - 1 wraps round to npos; the check
      // before this one rules that out.
      EXPECT_EQ(ran.err.find('\n'), ran.err.size() - 1) << ran.err;
      continue;
    }
    // The line is read again in-process to get its whole text, where the table has only a
    // fragment. The two readings are given different program paths, so the texts agree only if the
    // path does not show in them.
    const auto exit = std::get<args::Exit>(parse(c.words));
    EXPECT_EQ(ran.status, exit.status);
    // Picks the stream by the status the program really gave; the next check then requires the
    // other stream to be empty.
    EXPECT_EQ(ran.status == 0 ? ran.out : ran.err, exit.text);
    EXPECT_EQ(ran.status == 0 ? ran.err : ran.out, "");
  }
}

// The reading's own refusals: only matches the parser did not make can meet them.
TEST(Reading, RefusesIncompleteMatchesLikeTheParser) {
  // Builds by hand what the parser would hand over, with gaps the parser would not leave. The
  // values go to the first subcommand only; a second level, such as "history" under "voice", gets
  // none, so its required arguments are missing.
  auto matches_of = [](std::string top, std::string second = "",
                       std::vector<std::pair<std::string_view, args::Matches::Value>> values = {}) {
    args::Matches m;
    // The global flag must be present even when it is off. Without it the reading would stop
    // there, before it looked at the subcommand.
    m.values.emplace_back("plain", false);
    if (!top.empty()) {
      // An empty name leaves the matches without a subcommand; the second name is used only below
      // a first one.
      m.subcommand = top;
      m.sub = std::make_unique<args::Matches>();
      m.sub->values = values;
      if (!second.empty()) {
        m.sub->subcommand = second;
        m.sub->sub = std::make_unique<args::Matches>();
      }
    }
    return m;
  };
  // Filled by emplace_back, which moves each Matches into the vector; a braced list would have to
  // copy them.
  std::vector<std::pair<args::Matches, std::string>> cases = [&] {
    std::vector<std::pair<args::Matches, std::string>> out;
    // No values at all: the missing flag is reported before the missing subcommand, which shows
    // the order in which they are read.
    out.emplace_back(args::Matches{}, "the following required argument was not provided: plain");
    out.emplace_back(matches_of(""), "a subcommand is required but one was not provided");
    out.emplace_back(matches_of("frobnicate"), "the subcommand 'frobnicate' wasn't recognized");
    // The default of 50 comes from the parser. The reading does not supply it, so a limit that is
    // absent from the matches is an error here, though `kiv messages` is a valid line.
    out.emplace_back(matches_of("messages"), "the following required argument was not provided: limit");
    // A switch is required in the same way: the parser is expected to record false for it when it
    // was not typed.
    out.emplace_back(matches_of("init"), "the following required argument was not provided: force");
    // The token is given, so the message has to name the server as the one that is missing.
    out.emplace_back(matches_of("enroll", "", {{"enrollment_token", std::vector<std::string>{"T"}}}),
                     "the following required argument was not provided: server");
    out.emplace_back(matches_of("voice"), "a subcommand is required but one was not provided");
    out.emplace_back(matches_of("voice", "transcripts"), "the subcommand 'transcripts' wasn't recognized");
    out.emplace_back(matches_of("voice", "history"),
                     "the following required argument was not provided: limit");
    out.emplace_back(matches_of("ui", "tab"), "the following required argument was not provided: page");
    out.emplace_back(matches_of("ui", "motion"), "the following required argument was not provided: mode");
    return out;
  }();
  const char* argv[] = {"kiv"};
  // Not const, because each Matches is moved into read_cli. Only the problem text is used after
  // that.
  for (auto& [matches, problem] : cases) {
    auto read = read_cli(std::move(matches), argv);
    ASSERT_TRUE(std::holds_alternative<args::Exit>(read)) << problem;
    const auto& exit = std::get<args::Exit>(read);
    EXPECT_EQ(exit.status, 2);
    // The whole text is compared. The usage line is that of the top level even when the gap lies
    // below "voice" or "ui".
    EXPECT_EQ(exit.text, "error: " + problem +
                             "\n\nUsage: kiv [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n");
  }

  // What the reading takes is moved out of the matches into the record.
  auto matches = matches_of("send", "", {{"text", std::vector<std::string>{"a", "b"}}});
  // Only "text" is given. The conversation and the title are optional, so their absence is no
  // error, unlike that of the limit and the switch above.
  auto read = read_cli(std::move(matches), argv);
  ASSERT_TRUE(std::holds_alternative<Cli>(read));
  // The words must arrive separately and in their order, with the globals at their defaults.
  EXPECT_EQ(std::get<Cli>(read), run(Send{.text = {"a", "b"}}));
}

}  // namespace
}  // namespace kiv::cli

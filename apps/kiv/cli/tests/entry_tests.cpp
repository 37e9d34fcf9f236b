// The run sequence seen from outside: the real program and the entry probe (the real entry with a
// recording cue and a dispatcher of its own), with standard output and error on pipes, on terminals,
// and in a tmux pane.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child.hpp"
#include "shapes.hpp"
#include "tmux.hpp"

namespace kiv::cli {
namespace {

namespace fs = std::filesystem;
using test::Terminal;

// The 24-bit foreground colour 255, 60, 80, then the sequence that resets all attributes.
constexpr std::string_view kRed = "\x1b[38;2;255;60;80m";
constexpr std::string_view kReset = "\x1b[0m";

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the name it chose over the six X's, so the pattern has to be a string that
    // can be changed.
    std::string pattern = (fs::temp_directory_path() / "kiv-cli-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that does not exist reads as empty; `probe` relies on this when no cue was recorded.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text expected of the probe's `status`: every shape on a line of its own, in its coloured or
// its plain form.
std::string joined_lines(bool styled) {
  std::string out;
  for (const auto& shape : test::kGoldenShapes)
    out += std::string(styled ? shape.styled : shape.plain) + "\n";
  return out;
}

// The probe on `args`, the cue recorded in a file of its own; `cue` tells whether it was asked for.
struct ProbeRun {
  test::Ran ran;
  bool cue = false;
};

// The child sees only `env` and the cue variable, so a NO_COLOR in the environment of the test run
// has no effect on it.
ProbeRun probe(const std::vector<std::string>& args, Terminal terminal, std::vector<std::string> env = {}) {
  TempDir dir;
  const auto cue_file = dir.path() / "cue";
  env.push_back("KIV_PROBE_CUE_FILE=" + cue_file.string());
  ProbeRun run{test::run_program(KIV_ENTRY_PROBE, args, env, terminal)};
  const auto cues = read_file(cue_file);
  // The probe appends to the file, so a cue asked for twice would leave two lines and fail here.
  EXPECT_TRUE(cues.empty() || cues == "launch\n") << cues;
  run.cue = cues == "launch\n";
  return run;
}

// Colour needs three things at once: a terminal on stdout, no --plain and no NO_COLOR. The cue
// needs only the terminal, which is why the rows with colour switched off there still expect it. A
// terminal on stderr alone brings neither.
TEST(Entry, OutputIsStyledExactlyWhenStdoutIsATerminalWithoutPlainOrNoColor) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    Terminal terminal;
    bool styled;
    bool cue;
  };
  const Case cases[] = {
      {{"status"}, {}, Terminal::out, true, true},
      {{"status"}, {}, Terminal::none, false, false},
      {{"status"}, {}, Terminal::err, false, false},
      {{"status", "--plain"}, {}, Terminal::out, false, true},  // --plain drops colours, not the cue
      {{"status"}, {"NO_COLOR="}, Terminal::out, false, true},  // present, even empty
      {{"status"}, {"NO_COLOR=1"}, Terminal::out, false, true},
      {{"status", "--plain"}, {"NO_COLOR="}, Terminal::none, false, false},
  };
  for (const auto& c : cases) {
    // Names the row in every failure of the four checks below.
    SCOPED_TRACE(::testing::Message() << c.args.back() << " terminal " << static_cast<int>(c.terminal)
                                      << " env " << (c.env.empty() ? "" : c.env.front()));
    auto run = probe(c.args, c.terminal, c.env);
    EXPECT_EQ(run.ran.status, 0);
    EXPECT_EQ(run.ran.out, joined_lines(c.styled));
    EXPECT_EQ(run.ran.err, "");
    EXPECT_EQ(run.cue, c.cue);
  }
}

// Stdout is a terminal here, so a cue would be due if the command went on to run. The output must
// have no escape byte either.
TEST(Entry, ParsingThatEndsTheProcessAsksForNoCue) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--help"}, {"--version"}, {"voice"}, {"ui", "STOP"}}) {
    auto run = probe(args, Terminal::out);
    EXPECT_FALSE(run.cue) << (args.empty() ? "" : args.front());
    EXPECT_EQ(run.ran.out.find('\x1b'), std::string::npos);
  }
}

TEST(Entry, TheErrorLineCarriesTheChainAndItsColourFollowsStdout) {
  // stdout on a terminal, stderr redirected: the redirected line is red.
  const std::vector<std::string> failing{"stop", "--scope", "nowhere"};
  const std::string line = "✗ kiv: unknown stop scope: nowhere (use local or global)";
  auto at_terminal = test::run_program(KIV_BINARY, failing, {}, Terminal::out);
  EXPECT_EQ(at_terminal.status, 1);
  EXPECT_EQ(at_terminal.err, std::string(kRed) + line + std::string(kReset) + "\n");
  EXPECT_EQ(at_terminal.out, "");

  // stdout redirected, stderr on a terminal: no colour, the mark stays.
  auto redirected = test::run_program(KIV_BINARY, failing, {}, Terminal::err);
  EXPECT_EQ(redirected.status, 1);
  EXPECT_EQ(redirected.err, line + "\n");

  // Two ways to switch the colour off: the variable in the first round, and --plain in the second,
  // where the environment is empty. The flag stands before the subcommand here, while the table
  // above has it after.
  for (const auto& env : {std::vector<std::string>{"NO_COLOR="}, std::vector<std::string>{}}) {
    std::vector<std::string> args = failing;
    if (env.empty()) args.insert(args.begin(), "--plain");
    auto plain = test::run_program(KIV_BINARY, args, env, Terminal::out);
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, line + "\n");
  }

  // The probe wraps "inner" in "middle" and that in "outer"; the line prints them from the outside
  // in.
  auto chain = probe({"sync"}, Terminal::none);
  EXPECT_EQ(chain.ran.status, 1);
  EXPECT_EQ(chain.ran.err, "✗ kiv: outer: middle: inner\n");
  EXPECT_EQ(chain.ran.out, "");
}

TEST(Entry, OutsideTextInTheErrorLineCannotDriveTheTerminal) {
  auto run = probe({"send", "\x1b]0;owned\x07", "\x1b[2J", "\r", "\xc2\x9b"}, Terminal::out);
  EXPECT_EQ(run.ran.status, 1);
  EXPECT_EQ(run.ran.err, std::string(kRed) + "✗ kiv: \\x1b]0;owned\\x07 \\x1b[2J \\x0d \\u{9b}" +
                             std::string(kReset) + "\n");
}

// The parser's own refusal ends with status 2, not the 1 of a command that failed, and escapes the
// word it quotes.
TEST(Entry, RefusalsQuoteTheCommandLineSafely) {
  auto run = test::run_program(KIV_BINARY, {"frob\x1b[2J"}, {});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("unrecognized subcommand 'frob\\x1b[2J'"), std::string::npos) << run.err;
}

using test::Tmux;

TEST(Entry, InATerminalEmulatorTheErrorLineIsRedAndTheCueIsAskedFor) {
  if (!Tmux::installed()) GTEST_SKIP() << "tmux is not installed";
  Tmux tmux;
  TempDir dir;
  const auto cue = dir.path() / "cue";
  // The redirection sends the error line to the same place as stdout, the terminal on which the
  // colour depends.
  const std::string probe = std::string(KIV_ENTRY_PROBE) + " sync 2>&1";

  // `env -i` starts the probe with an empty environment, so that only the variables given here
  // decide about colour.
  auto coloured = tmux.run("env -i KIV_PROBE_CUE_FILE=" + cue.string() + " " + probe);
  EXPECT_NE(coloured.find("✗ kiv: outer: middle: inner"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("38;2;255;60;80m"), std::string::npos) << coloured;
  EXPECT_EQ(read_file(cue), "launch\n");

  // The probe appends its cue, so the first run's line has to go before the file is compared
  // again.
  fs::remove(cue);
  // NO_COLOR is set but empty, which is enough to drop the colour; the cue is still asked for.
  auto uncoloured = tmux.run("env -i NO_COLOR= KIV_PROBE_CUE_FILE=" + cue.string() + " " + probe);
  EXPECT_NE(uncoloured.find("✗ kiv: outer: middle: inner"), std::string::npos) << uncoloured;
  EXPECT_EQ(uncoloured.find("38;2;"), std::string::npos) << uncoloured;
  EXPECT_EQ(read_file(cue), "launch\n");
}

}  // namespace
}  // namespace kiv::cli

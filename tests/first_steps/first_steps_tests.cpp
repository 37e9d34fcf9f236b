// The README's first steps, read from the README and typed into a shell per terminal as a new user
// would, against the real programs: the README's own install into ~/.local, a second device on the
// same machine, its dashboard on a virtual display and the emergency stop. At the end both devices
// hold the same messages, every one that was sent among them.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "child.hpp"
#include "kiv-core/text.hpp"
#include "readme_steps.hpp"
#include "replica/db.hpp"
#include "system_harness.hpp"
#include "terminal.hpp"
#include "testing/centre_process.hpp"
#include "testing/fake_centre.hpp"
#include "testing/pg_server.hpp"
#include "testing/service_process.hpp"
#include "testing/temp_dir.hpp"
#include "xvfb.hpp"

namespace kiv::first_steps::test {
namespace {

using namespace std::chrono_literals;
using testing::read_file;

TEST(ReadmeSteps, BlocksOfTheSectionByTerminal) {
  const std::string readme =
      "# kiv\n```sh\nkiv before\n```\n## First steps\ntext\n```sh\n# terminal 2: the first device\n"
      "export A=1\n\n# a comment\nkiv send \\\n  hello there\n```\nmore text\n```sh\n# terminal 3\n"
      "kiv-service --bind 127.0.0.1:17381   # until Ctrl-C\nkiv-desktop &\n```\n### Later\n```sh\nkiv "
      "after\n```\n";
  auto steps = first_steps(readme);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].terminal, 2);
  EXPECT_EQ(steps[0].command, "export A=1");
  EXPECT_EQ(steps[1].command, "kiv send hello there");
  EXPECT_FALSE(steps[1].until_stopped || steps[1].background);
  EXPECT_EQ(steps[2].terminal, 3);
  EXPECT_TRUE(steps[2].until_stopped);
  EXPECT_FALSE(steps[2].background);
  EXPECT_EQ(steps[3].command, "kiv-desktop");
  EXPECT_TRUE(steps[3].background);

  for (const char* bad :
       {"## Other\n```sh\n# terminal 1\nkiv\n```\n", "## First steps\n```sh\nkiv status\n```\n",
        "## First steps\ntext only\n## Next\n", "## First steps\n```sh\n# terminal 1\nkiv \\\n```\n"}) {
    EXPECT_THROW(first_steps(bad), std::runtime_error) << bad;
  }
}

TEST(ReadmeSteps, SentTextAndPorts) {
  EXPECT_EQ(sent_text("kiv send hello from the first device"), "hello from the first device");
  EXPECT_EQ(sent_text(R"(kiv send --conversation "$c" hello --title t back)"), "hello back");
  EXPECT_EQ(sent_text("kiv messages"), "");
  EXPECT_EQ(substituted("kiv enroll --server http://127.0.0.1:8080 # 127.0.0.1:8080",
                        {{"127.0.0.1:8080", "127.0.0.1:80801"}}),
            "kiv enroll --server http://127.0.0.1:80801 # 127.0.0.1:80801");
}

// What a program started by a step prints once the next step may rely on it.
std::string ready_text(const std::string& command) {
  if (command.find("kiv-service") != std::string::npos) return "Kiv local service listening on";
  if (command.find("kiv watch") != std::string::npos) return "welcome: server is at seq";
  return {};
}

// Every message of the replica in `home`, as "conversation|content", in order.
std::vector<std::string> messages_of(const fs::path& home) {
  auto db = replica::open_local_db(replica::db_path(home));
  if (!db) return {};
  auto all = system::test::rows(*db, "SELECT conversation_id || '|' || content FROM messages");
  std::sort(all.begin(), all.end());
  return all;
}

std::string shown(const Typed& t) {
  return "status " + std::to_string(t.status) + "\n-- out\n" + t.out + "-- err\n" + t.err;
}

class FirstSteps : public testing::PgTest {};

TEST_F(FirstSteps, TheReadmesCommandsGiveTwoDevicesTheSameMessages) {
  const auto steps = first_steps(read_file(KIV_README));
  testing::TempDir root;
  const fs::path home = root.path() / "home";
  const fs::path repo = root.path() / "repo";
  fs::create_directories(home);
  fs::create_directories(repo);
  fs::create_directory_symlink(KIV_BUILD_DIR, repo / "build");

  // What scripts/run leaves: the centre with the build's development token, and the first device
  // enrolled in ~/.kiv with its service running.
  testing::CentreProcess centre(
      {{"DATABASE_URL", url}, {"KIV_BIND", "127.0.0.1:0"}, {"KIV_ALLOW_INSECURE_DEFAULTS", "1"}});
  const auto centre_port = centre.wait_listening();
  ASSERT_NE(centre_port, 0) << centre.output();
  const std::string token(core::trim_white_space(
      read_file(repo / "build/apps/server/generated/server/dev_enrollment_token.txt")));
  auto enrolled =
      cli::test::run_program(KIV_BINARY,
                             {"--plain", "enroll", "--server",
                              "http://127.0.0.1:" + std::to_string(centre_port), "--enrollment-token", token},
                             {"HOME=" + home.string()});
  ASSERT_EQ(enrolled.status, 0) << enrolled.err;
  fs::create_directories(root.path() / "first-service");
  testing::ServiceProcess first_service({"--bind", "127.0.0.1:0"}, {"HOME=" + home.string(), "NO_COLOR=1"},
                                        root.path() / "first-service");
  const auto first_port = first_service.wait_for_port();
  ASSERT_NE(first_port, 0) << first_service.err();

  desktop::test::Xvfb display(1440, 900);
  const std::vector<std::pair<std::string, std::string>> ports{
      {"127.0.0.1:8080", "127.0.0.1:" + std::to_string(centre_port)},
      {"127.0.0.1:17380", "127.0.0.1:" + std::to_string(first_port)},
      {"127.0.0.1:17381", "127.0.0.1:" + std::to_string(testing::closed_port())}};
  const std::vector<std::string> env{"HOME=" + home.string(), "PATH=/usr/local/bin:/usr/bin:/bin",
                                     "DISPLAY=" + display.display(), "KIV_SOUNDS=off",
                                     "KIV_LOCAL_URL=http://127.0.0.1:" + std::to_string(first_port)};

  std::map<int, std::unique_ptr<Terminal>> terminals;
  std::map<int, Job> running;  // per terminal, the program left running until Ctrl-C
  std::vector<Job> beside;     // started with "&", ending by themselves
  std::vector<std::string> sent;
  struct Watch {
    Job job;
    std::size_t from;  // the first message sent while it ran
  };
  std::vector<Watch> watches;
  for (const auto& step : steps) {
    SCOPED_TRACE("terminal " + std::to_string(step.terminal) + ": " + step.command);
    auto& terminal = terminals[step.terminal];
    if (!terminal)
      terminal =
          std::make_unique<Terminal>(root.path() / ("terminal-" + std::to_string(step.terminal)), repo, env);
    ASSERT_FALSE(running.contains(step.terminal))
        << "the terminal still runs " << running.at(step.terminal).command;
    const std::string command = substituted(step.command, ports);
    if (step.until_stopped || step.background) {
      Job job = terminal->start(command);
      if (auto ready = ready_text(command); !ready.empty()) {
        ASSERT_TRUE(Terminal::wait_for(job, ready, 30s)) << shown(Terminal::seen(job));
      }
      if (command.find("kiv watch") != std::string::npos) watches.push_back({job, sent.size()});
      if (step.until_stopped) {
        running.emplace(step.terminal, job);
      } else {
        beside.push_back(job);
      }
      continue;
    }
    // Installing copies every program: a sanitizer build's are hundreds of megabytes.
    const auto limit = command.starts_with("cmake ") ? 300s : 60s;
    auto typed = terminal->run(command, limit);
    ASSERT_TRUE(typed) << "the command did not end";
    ASSERT_EQ(typed->status, 0) << shown(*typed);
    if (auto text = sent_text(command); !text.empty()) sent.push_back(text);
  }

  for (const auto& job : beside) {
    EXPECT_EQ(Terminal::wait(job, 60s), 0) << job.command << "\n" << shown(Terminal::seen(job));
  }

  // Two devices, each home's replica holding every message sent, in the same conversations.
  ASSERT_GE(sent.size(), 2u);
  std::vector<fs::path> homes;
  for (const auto& entry : fs::directory_iterator(home)) {
    if (fs::exists(entry.path() / "kiv.sqlite")) homes.push_back(entry.path());
  }
  ASSERT_EQ(homes.size(), 2u);
  EXPECT_TRUE(system::test::eventually(
      [&] {
        return messages_of(homes[0]) == messages_of(homes[1]) && messages_of(homes[0]).size() == sent.size();
      },
      30s));
  std::set<std::string> held;
  for (const auto& row : messages_of(homes[0])) held.insert(row.substr(row.find('|') + 1));
  EXPECT_EQ(held, std::set<std::string>(sent.begin(), sent.end()));
  EXPECT_EQ(messages_of(homes[0]), messages_of(homes[1]));

  // A watch showed each message sent while it ran, live.
  ASSERT_FALSE(watches.empty());
  for (const auto& watch : watches) {
    for (std::size_t i = watch.from; i < sent.size(); ++i) {
      EXPECT_TRUE(Terminal::wait_for(watch.job, sent[i], 15s)) << sent[i] << "\n"
                                                               << shown(Terminal::seen(watch.job));
    }
  }

  // Ctrl-C ends what was left running; a service stops gracefully.
  for (const auto& [n, job] : running) Terminal::stop(job);
  for (const auto& [n, job] : running) {
    auto status = Terminal::wait(job, 30s);
    ASSERT_TRUE(status) << job.command;
    if (job.command.find("kiv-service") != std::string::npos) {
      EXPECT_EQ(*status, 0) << shown(Terminal::seen(job));
    }
  }
}

}  // namespace
}  // namespace kiv::first_steps::test

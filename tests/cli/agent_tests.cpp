// The coding agent from the terminal, as a new user meets it: the real kiv installs and logs in the
// managed OpenCode (a fake one), chooses its runtime, and drives tasks, their events and worktrees
// through a real kiv-service that runs the fake and a fake docker; git is real.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child.hpp"
#include "kiv-core/sha256.hpp"
#include "testing/fake_agents.hpp"
#include "testing/fake_centre.hpp"
#include "testing/git_repos.hpp"
#include "testing/service_process.hpp"

namespace kiv::cli {
namespace {

namespace fs = std::filesystem;
using test::Ran;

// The section header line as printed without styling.
std::string header(std::string title) {
  // toupper is undefined for negative values, so each char goes through unsigned char first. It
  // works byte by byte, which suits the ASCII titles used here: "agent tasks" becomes "AGENT
  // TASKS".
  for (auto& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string line = "╔═ KIV // " + title + " ";
  // The rule has 56 characters whatever the title's length, so a longer title gives a wider line
  // rather than a shorter rule.
  for (int i = 0; i < 56; ++i) line += "═";
  return line + "╗\n";
}

// Each test gets its own fake tools and a home below their directory. No service runs until
// start_service is called, so a test can check what kiv does before that. While port_ is 0, kiv is
// given no service address.
class AgentCommands : public ::testing::Test {
 protected:
  // The script tests $2 for "auth" because kiv puts --standalone in front of "auth login".
  // /proc/$$/environ separates its entries with NUL bytes, which tr turns into line feeds so that
  // the tests can search whole lines. The final exec hands arguments, standard input and exit
  // status straight through to the fake. The version is printed with a leading space, which must
  // not show up in what agent-install reports.
  AgentCommands() {
    // What agent-install finds on PATH: a program that answers --version and is the fake otherwise.
    // It also keeps the environment of a login as it was given, in order.
    testing::write_file(source(),
                        "#!/bin/sh\n[ \"$1\" = --version ] && { printf ' 1.4.2\\n'; exit 0; }\n"
                        "[ \"$2\" = auth ] && tr '\\0' '\\n' < /proc/$$/environ > '" +
                            login_environ().string() + "'\nexec '" + fake_.opencode().string() + "' \"$@\"\n",
                        0755);
    testing::set_git_identity();
  }
  // A test that started the service also checks its shutdown: after SIGINT it must end with status
  // 0, or its error output is shown. Tests that never started one return at once.
  void TearDown() override {
    if (!service_) return;
    service_->signal(SIGINT);
    EXPECT_EQ(service_->wait(), 0) << service_->err();
  }

  fs::path home() const { return fake_.dir() / "home"; }
  fs::path root() const { return fake_.root(); }
  fs::path source() const { return fake_.dir() / "src" / "opencode"; }
  fs::path login_environ() const { return fake_.dir() / "login-environ"; }
  // The order matters: the fakes come first so that they win over installed programs of the same
  // name, then the directory agent-install searches for its source, then the system directories
  // for git and the shell's tools.
  std::string path_variable() const {
    return "PATH=" + fake_.bin().string() + ":" + source().parent_path().string() + ":/usr/bin:/bin";
  }

  // KIV_LOCAL_URL is added once port_ is known, so the same helper serves commands run before and
  // after start_service.
  std::vector<std::string> env() const {
    std::vector<std::string> env = {"HOME=" + home().string(), "KIV_HOME=" + home().string(),
                                    path_variable()};
    if (port_ != 0) env.push_back("KIV_LOCAL_URL=http://127.0.0.1:" + std::to_string(port_));
    return env;
  }
  Ran kiv(const std::vector<std::string>& args) const { return test::run_program(KIV_BINARY, args, env()); }

  // Port 0 lets the system pick a free port, which wait_for_port then reports, so tests running
  // side by side do not collide. The function returns void because gtest's ASSERT macros need
  // that.
  void start_service() {
    auto env = testing::service_env(home());
    env.push_back(path_variable());
    // The service gets an environment built from scratch, so the git identity has to be copied
    // into it by name. All four variables must be set in the test process by now, since a null
    // from getenv cannot be appended to a string; the constructor's set_git_identity comes first
    // for that reason.
    for (const char* name :
         {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"})
      env.push_back(std::string(name) + "=" + ::getenv(name));
    service_ = std::make_unique<testing::ServiceProcess>(
        std::vector<std::string>{"--bind", "127.0.0.1:0", "--no-watch"}, env, fake_.dir());
    port_ = service_->wait_for_port();
    ASSERT_NE(port_, 0) << service_->err();
  }

  // The task id of agent-task's first line.
  static std::string dispatched(const Ran& ran) {
    // The match keeps iterators into ran.out, so the id is copied out before returning. EXPECT is
    // used because a function that returns a value cannot use ASSERT; without a match m is empty
    // and the result is "".
    std::smatch m;
    EXPECT_TRUE(std::regex_search(ran.out, m, std::regex("^task ([0-9a-f-]{36}) queued on opencode")))
        << ran.out;
    return m.size() > 1 ? m[1].str() : "";
  }

  // Members are destroyed in reverse order, so the service goes before the fake tools whose
  // directory it works in.
  testing::FakeTools fake_;
  std::unique_ptr<testing::ServiceProcess> service_;
  std::uint16_t port_ = 0;
};

// The steps build on each other: login without an install, install, a login that succeeds, one
// that fails, then logins after the installed program was changed, recorded again and removed.
TEST_F(AgentCommands, InstallAndLogin) {
  auto ran = kiv({"agent-login"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "✗ kiv: no managed OpenCode installed; run `kiv agent-install` first\n");

  ran = kiv({"agent-install"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const std::string binary = (root() / "bin" / "opencode").string();
  EXPECT_EQ(ran.out, "installed 1.4.2 from " + source().string() + "\nbinary: " + binary +
                         "\nconfig: " + (root() / "config" / "opencode.json").string() +
                         "\nmanaged root: " + root().string() +
                         "\n\nThe system OpenCode installation was not modified.\n"
                         "Next: run `kiv agent-login` to authenticate this managed instance.\n");
  // The recorded hash is compared with that of the source file, which shows that the install
  // describes exactly the bytes it found on PATH.
  const std::string manifest = testing::read_file(root() / "install.json");
  EXPECT_NE(manifest.find("\"version\": \"1.4.2\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("\"sha256\": \"" + core::sha256_hex(testing::read_file(source())) + "\""),
            std::string::npos);
  EXPECT_TRUE(manifest.ends_with("\"\n}")) << "no line feed after the closing brace";

  // A failed install must leave the earlier one usable; the login that follows relies on it.
  ran = kiv({"agent-install", "--from", (fake_.dir() / "nowhere").string()});
  EXPECT_EQ(ran.err, "✗ kiv: OpenCode source is not a file: " + (fake_.dir() / "nowhere").string() + "\n");

  // The last argument is the status the fake login ends with: 0 here, and 3 further down, where
  // kiv's message repeats it.
  fake_.auth("", "", 0);
  ran = kiv({"agent-login"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "Starting managed OpenCode login (system installation untouched)…\n");
  EXPECT_EQ(fake_.opencode_args(), (std::vector<std::string>{"--standalone", "auth", "login"}));
  // The fake reports its working directory with symbolic links resolved, so the expected root is
  // made canonical before comparing.
  EXPECT_EQ(testing::read_file(fake_.state("opencode-cwd")), fs::canonical(root()).string() + "\n");
  EXPECT_EQ(testing::read_file(fake_.state("opencode-stdin")), "/dev/null\n") << "the terminal kiv was given";
  // The seven variables, in their order, after what kiv itself had.
  const std::string environment = "\n" + testing::read_file(login_environ());
  std::size_t at = 0;
  const std::string r = root().string();
  for (const std::string& pair :
       {"XDG_CONFIG_HOME=" + r + "/config", "XDG_DATA_HOME=" + r + "/data", "XDG_CACHE_HOME=" + r + "/cache",
        "XDG_STATE_HOME=" + r + "/state", "TMPDIR=" + r + "/tmp",
        "OPENCODE_CONFIG=" + r + "/config/opencode.json", "OPENCODE_CONFIG_DIR=" + r + "/config"}) {
    // at is the index of the line feed that closed the previous match, and the search starts one
    // character before it, so that line feed can also open the next match. A pair of 10 characters
    // found at 0 gives at = 11 and the next search starts at 10. The first round starts at 0
    // because 0 - 1 would wrap around. A pair that stands earlier than its predecessor is not
    // found, which is how the order is checked.
    const auto found = environment.find("\n" + pair + "\n", at == 0 ? 0 : at - 1);
    ASSERT_NE(found, std::string::npos) << pair << " in order in\n" << environment;
    at = found + pair.size() + 1;
  }
  // HOME keeps the value kiv was given; the managed instance is separated by the XDG variables and
  // not by another home.
  EXPECT_NE(environment.find("\nHOME=" + home().string() + "\n"), std::string::npos);

  // kiv does not pass the program's status on: it ends with 1 and names the 3 in its message.
  fake_.auth("", "", 3);
  ran = kiv({"agent-login"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "✗ kiv: managed OpenCode login exited with exit code: 3\n");

  // A program changed since the install is not run; recorded again, it is.
  const auto manifest_file = root() / "install.json";
  const auto old_sha = core::sha256_hex(testing::read_file(binary));
  // The replacement kills itself when run, so the two outcomes cannot be confused: a hash error
  // means it was refused, a SIGKILL message means it was started.
  testing::write_file(binary, "#!/bin/sh\nkill -9 $$\n", 0755);
  ran = kiv({"agent-login"});
  EXPECT_EQ(ran.err, "✗ kiv: managed OpenCode binary " + binary + " does not match the SHA-256 recorded in " +
                         manifest_file.string() + "\n");
  auto recorded = testing::read_file(manifest_file);
  // Only the hash in the manifest is exchanged, everything else stays as agent-install wrote it.
  // The old hash must be present, since replace throws when find returns npos.
  recorded.replace(recorded.find(old_sha), old_sha.size(), core::sha256_hex(testing::read_file(binary)));
  testing::write_file(manifest_file, recorded);
  ran = kiv({"agent-login"});
  EXPECT_EQ(ran.err, "✗ kiv: managed OpenCode login exited with signal: 9 (SIGKILL)\n");

  // The manifest still names a hash, yet a missing program gets its own message and not the
  // mismatch one.
  fs::remove(binary);
  ran = kiv({"agent-login"});
  EXPECT_EQ(ran.err, "✗ kiv: managed OpenCode binary is missing: " + binary + "\n");
}

// The choice lives in two places, the file below the home and the running service's adapters, and
// the test checks both after a change.
TEST_F(AgentCommands, RuntimeAndAgents) {
  ASSERT_EQ(kiv({"agent-install"}).status, 0);
  // This stored login is what makes the AUTHENTICATED column say true.
  fake_.auth("anthropic oauth\n");
  start_service();
  const std::string file = (home() / "agents" / "runtime").string();

  auto ran = kiv({"agent-runtime"});
  EXPECT_EQ(ran.out, "agent runtime: local (persisted: " + file + ")\n");
  ran = kiv({"agents"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, header("agents") +
                         "AGENT        TYPE               AVAILABLE  AUTHENTICATED  RUNTIME DEVICE\n"
                         "opencode     opencode           true       true           local   local\n");

  // The name is trimmed and lower-cased before use: " Docker " is stored as "docker" with a line
  // feed.
  ran = kiv({"agent-runtime", " Docker "});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "agent runtime: docker (reloaded 1 adapter(s))\n");
  EXPECT_EQ(testing::read_file(file), "docker\n");
  // The list comes from the same service process, so the new runtime in it shows that the reload
  // took effect without a restart.
  EXPECT_NE(kiv({"agents"}).out.find(" docker  local\n"), std::string::npos);

  // An unknown name is refused before anything is written, so the file still holds the earlier
  // choice.
  ran = kiv({"agent-runtime", "podman"});
  EXPECT_EQ(ran.err, "✗ kiv: unknown runtime `podman`; choose `local` or `docker`\n");
  EXPECT_EQ(testing::read_file(file), "docker\n");
  // "process" is accepted as another name for local, and the file gets "local", not the word that
  // was typed.
  ran = kiv({"agent-runtime", "process"});
  EXPECT_EQ(ran.out, "agent runtime: local (reloaded 1 adapter(s))\n");
  EXPECT_EQ(testing::read_file(file), "local\n");
}

// One service carries two tasks, one that completes in a worktree and one that is cancelled; the
// later lists depend on both.
TEST_F(AgentCommands, TasksEventsAndWorktrees) {
  ASSERT_EQ(kiv({"agent-install"}).status, 0);
  fake_.auth("anthropic oauth\n");
  const fs::path repo = fake_.dir() / "repo";
  testing::make_repo(repo);
  start_service();

  auto ran = kiv({"agent-tasks"});
  EXPECT_EQ(ran.out, "no agent tasks yet\n");

  // A task in a worktree of its own, followed to its end.
  ran = kiv({"agent-task", "--workspace", repo.string(), "--worktree", "--worktree-name", "topic", "write"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const std::string id = dispatched(ran);
  const fs::path worktree = root() / "workspaces" / id;  // the reply's workspace is the task's worktree
  EXPECT_EQ(ran.out, "task " + id + " queued on opencode (status: queued)\nworkspace: " + worktree.string() +
                         "\nfollow progress: kiv agent-events --follow " + id + "\n");
  // With --follow the command returns by itself once the task has ended, so no waiting is needed
  // before the checks that expect a completed task.
  auto followed = kiv({"agent-events", "--follow", id});
  EXPECT_EQ(followed.status, 0) << followed.err;
  const std::string heading = "streaming events for " + id + " (Ctrl-C to stop)\n";
  ASSERT_TRUE(followed.out.starts_with(heading)) << followed.out;
  EXPECT_TRUE(std::regex_search(followed.out, std::regex("\n#[0-9]+ started on opencode\n"))) << followed.out;
  EXPECT_TRUE(std::regex_search(followed.out, std::regex("\n#[0-9]+ changed changed.txt\n"))) << followed.out;
  // The output must end with a numbered event line, so nothing may be printed after the last
  // event. Event numbers are matched as digits because their values are not fixed here.
  EXPECT_TRUE(std::regex_search(followed.out, std::regex("\n#[0-9]+ [^\n]*\n$"))) << followed.out;
  // The list shows the same events.
  ran = kiv({"agent-events", id});
  // The plain list has no heading, so adding it must give the followed output byte for byte. This
  // works because the task is over and gets no further events.
  EXPECT_EQ(heading + ran.out, followed.out);

  ran = kiv({"agent-status", id});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.out.starts_with("{\n  \"task_id\": \"" + id + "\",\n  \"agent_id\": \"opencode\",\n"))
      << ran.out;
  EXPECT_NE(ran.out.find("  \"status\": \"completed\",\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("  \"worktree\": \""), std::string::npos) << ran.out;
  EXPECT_TRUE(ran.out.ends_with("\n}\n"));

  // Cancelling a finished task gives a plain answer on standard output, in the same words as for
  // an unknown one.
  ran = kiv({"agent-cancel", id});
  EXPECT_EQ(ran.out, "task " + id + " was not running (already finished or unknown)\n");

  // A task that runs until it is cancelled, once its OpenCode is running (it has started its child).
  ran = kiv({"agent-task", "--workspace", fake_.workspace().string(), "hang"});
  const std::string hanging = dispatched(ran);
  // Without this wait the cancel could reach the task while it is still queued, and stopping a
  // running program would go untested.
  ASSERT_TRUE(testing::eventually([&] { return fake_.grandchild() > 0; }, testing::kEventDeadline));
  ran = kiv({"agent-cancel", hanging});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "task " + hanging + " cancelled\n");
  // Following a task that has already ended prints its events and returns instead of waiting for
  // more.
  followed = kiv({"agent-events", "--follow", hanging});
  EXPECT_EQ(followed.status, 0) << followed.err;
  EXPECT_TRUE(followed.out.ends_with(" cancelled\n")) << followed.out;

  ran = kiv({"agent-tasks"});
  EXPECT_TRUE(ran.out.starts_with(header("agent tasks"))) << ran.out;
  EXPECT_NE(ran.out.find("\nTASK                               STATUS     AGENT        WORKSPACE\n"),
            std::string::npos)
      << ran.out;
  // No --worktree was given for this task, so its workspace is the directory that was passed in,
  // while the other task's row shows its worktree.
  EXPECT_NE(ran.out.find(hanging + " cancelled  opencode     " + fake_.workspace().string() + "\n"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find(id + " completed  opencode     " + worktree.string() + "\n"), std::string::npos)
      << ran.out;

  // Ids that are no task of the service reach the task routes as they were typed, and only those.
  ran = kiv({"agent-cancel", "../../x"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(
      ran.err,
      "✗ kiv: local service returned 500 Internal Server Error: {\"error\":\"unknown task ../../x\"}\n");
  ran = kiv({"agent-status", ".."});
  EXPECT_EQ(ran.status, 1);
  EXPECT_TRUE(ran.err.starts_with("✗ kiv: local service returned 404 Not Found: ")) << ran.err;

  // The task's worktree: listed, kept when asked to remove something outside, then removed.
  ran = kiv({"worktrees"});
  // The branch name is built from --worktree-name: "topic" gives kiv/agent-topic. The repository
  // is shown by its canonical path.
  EXPECT_EQ(ran.out, fs::canonical(repo).string() + " [kiv/agent-topic] -> " + worktree.string() + "\n");
  // The repository exists and the worktree belongs to it, but it is not itself a managed worktree,
  // so the service refuses to remove it.
  ran = kiv({"worktree-remove", repo.string()});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err,
            "✗ kiv: local service returned 500 Internal Server Error: {\"error\":\"worktree is not managed "
            "by Kiv\"}\n");
  // A trailing slash still finds the worktree, and the reply repeats the path as it was typed,
  // slash included.
  ran = kiv({"worktree-remove", worktree.string() + "/"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "removed worktree " + worktree.string() + "/\n");
  EXPECT_EQ(kiv({"worktrees"}).out, "no managed worktrees\n");
}

// run_program is called directly because env() leaves out the address while port_ is 0, and here
// kiv has to be pointed at a port where nothing listens. Standard output must stay empty, so
// neither a section header nor the events heading may be printed before the service has answered.
TEST_F(AgentCommands, WithoutTheService) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"agents"}, {"agent-tasks"}, {"agent-events", "t", "--follow"}, {"worktrees"}, {"dashboard"}}) {
    auto ran =
        test::run_program(KIV_BINARY, args,
                          {"HOME=" + home().string(), "KIV_HOME=" + home().string(),
                           "KIV_LOCAL_URL=http://127.0.0.1:" + std::to_string(testing::closed_port())});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "") << args[0];
    EXPECT_TRUE(ran.err.starts_with("✗ kiv: could not reach kiv-service; is it running?: ")) << ran.err;
  }
  // The runtime is written before the reload is asked for; without the agents directory, nothing is.
  fs::create_directories(home() / "agents");
  // "container" is stored as "docker". The command reports the failed reload, but the choice stays
  // on disk.
  auto ran = test::run_program(KIV_BINARY, {"agent-runtime", "container"},
                               {"HOME=" + home().string(), "KIV_HOME=" + home().string(),
                                "KIV_LOCAL_URL=http://127.0.0.1:" + std::to_string(testing::closed_port())});
  EXPECT_TRUE(ran.err.starts_with("✗ kiv: could not reach kiv-service; is it running?: ")) << ran.err;
  EXPECT_EQ(testing::read_file(home() / "agents" / "runtime"), "docker\n");
  fs::remove_all(home() / "agents");
  // No service address is needed here: the write fails first, so that error is reported and not
  // the unreachable service.
  ran = test::run_program(KIV_BINARY, {"agent-runtime", "docker"},
                          {"HOME=" + home().string(), "KIV_HOME=" + home().string()});
  EXPECT_EQ(ran.err, "✗ kiv: could not write " + (home() / "agents" / "runtime").string() +
                         ": No such file or directory\n");
}

}  // namespace
}  // namespace kiv::cli

// The agent routes of the running binary: GET /v1/agents and POST /v1/agents/reload over fake
// opencode and docker programs.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "agent_service.hpp"
#include "kiv-home/identity.hpp"
#include "testing/home_files.hpp"

namespace kiv::service::test {
namespace {

namespace fs = std::filesystem;

// Builds one expected list entry as exact text. The tests compare whole bodies, so key order and
// the absence of spaces count as part of the reply. The device id and runtime are spliced in
// unescaped, so pass values that need no JSON escaping.
std::string agent_json(const std::string& device, bool available, bool authenticated,
                       const std::string& runtime) {
  return R"({"agent_id":"opencode","device_id":")" + device + R"(","agent_type":"opencode","available":)" +
         (available ? "true" : "false") + R"(,"authenticated":)" + (authenticated ? "true" : "false") +
         R"(,"runtime":")" + runtime + R"("})";
}

// The helpers check the status with EXPECT, which records a wrong one and still returns the body,
// so a test goes on to show what the service said instead.
class AgentRoutes : public AgentService {
 protected:
  std::string agents_listed() const {
    auto reply = call("GET", "/v1/agents");
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return reply.body;
  }
  // The body returned is the bare number of agents loaded, such as "1", when the reload works.
  // With 500 passed in, it is the error JSON, which the caller compares.
  std::string reload(unsigned status = 200) const {
    auto reply = call("POST", "/v1/agents/reload");
    EXPECT_EQ(reply.status, status) << reply.body;
    return reply.body;
  }
};

TEST_F(AgentRoutes, NoInstallationThenOneThenNone) {
  start();
  // The service starts before anything is installed: that counts as zero agents, not as an error,
  // so the list is an empty array and the reload answers "0".
  EXPECT_EQ(agents_listed(), "[]");
  EXPECT_EQ(reload(), "0");
  EXPECT_EQ(call("GET", "/v1/agents").header("Content-Type"), "application/json");

  install();
  fake_.auth("anthropic oauth\n");
  // The installation appeared while the service was running. The count going from 0 to 1 shows
  // that a reload reads the disk again without a restart.
  EXPECT_EQ(reload(), "1");
  EXPECT_EQ(agents_listed(), "[" + agent_json("local", true, true, "local") + "]");

  // The device id comes from the identity once it has one.
  home::Identity identity;
  identity.secret = "c2VjcmV0";
  identity.name = "laptop";
  identity.platform = "linux";
  identity.device_id = core::parse_uuid("5b0c3a52-3f3e-4b7e-9d6a-0c1e2f3a4b5c").value();
  // The identity is written under a running service, so the reload has to pick it up: until then
  // the entry carried the device id "local". ASSERT ends the test here if saving fails, since the
  // comparison below depends on it.
  ASSERT_TRUE(home::save_identity(home(), identity));
  EXPECT_EQ(reload(), "1");
  EXPECT_EQ(agents_listed(),
            "[" + agent_json("5b0c3a52-3f3e-4b7e-9d6a-0c1e2f3a4b5c", true, true, "local") + "]");

  // With the install file gone, the reload succeeds with "0" and empties the list. It does not
  // keep the earlier agent, as a failed reload does in ReloadFailuresKeepTheRegistry.
  fs::remove(install_file());
  EXPECT_EQ(reload(), "0");
  EXPECT_EQ(agents_listed(), "[]");
  EXPECT_EQ(call("GET", "/v1/agents").status, 200u);
  // This request passes no headers, so it arrives without a token and must get 401 even though the
  // list it asks for is empty.
  EXPECT_EQ(http(port_, "GET", "/v1/agents").status, 401u) << "behind the token";
}

TEST_F(AgentRoutes, LoginOutcomes) {
  install();
  start();
  struct Case {
    const char* what;
    std::string out, err;
    int status;
    bool login;
    std::string logged;  // a line the service logs, if any
  };
  // The agent stays available in all five rows; login is what varies. The last row prints the same
  // provider line as the first but exits with 1, so the exit status outweighs the output, and that
  // failure must also be logged.
  const Case cases[] = {
      {"a provider", "openai api key\n", "", 0, true, ""},
      {"no credentials", "No credentials found\n", "", 0, false, ""},
      {"not logged in on standard error", "", "Not logged in\n", 0, false, ""},
      {"empty listing", "", "", 0, false, ""},
      {"failing listing", "openai api key\n", "", 1, false,
       R"(kiv_agents::opencode: opencode auth check failed status="exit code: 1")"},
  };
  for (const auto& c : cases) {
    fake_.auth(c.out, c.err, c.status);
    // Without this reload the listing would repeat the login answer kept from the previous row. It
    // still counts 1, because a failed login check does not remove the agent.
    EXPECT_EQ(reload(), "1") << "drops the answer kept";
    EXPECT_EQ(agents_listed(), "[" + agent_json("local", true, c.login, "local") + "]") << c.what;
    if (!c.logged.empty()) EXPECT_NE(service_->err().find(c.logged), std::string::npos) << service_->err();
  }
}

// The dashboard asks every few seconds: listings at once and one after the other share one login
// check, whose answer a reload drops.
TEST_F(AgentRoutes, ListingsShareOneLoginCheck) {
  install();
  fake_.auth("openai api key\n");
  start();
  const auto listed = "[" + agent_json("local", true, true, "local") + "]";
  // The five slots exist before the threads start, and each thread writes its own one, so no lock
  // is needed. Appending has to wait until after the joins, because growing the vector could move
  // the strings that the threads refer to.
  std::vector<std::string> bodies(5);
  std::vector<std::thread> threads;
  for (auto& body : bodies) threads.emplace_back([&] { body = call("GET", "/v1/agents").body; });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 5; ++i) bodies.push_back(agents_listed());
  for (const auto& body : bodies) EXPECT_EQ(body, listed);
  // The fake's record file holds one record per opencode run. Five listings at once and five in
  // sequence must leave one record; a second would mean that a listing started its own check.
  EXPECT_EQ(testing::read_records(fake_.state("opencode-args")).size(), 1u) << "ten listings, one check";

  EXPECT_EQ(reload(), "1");
  EXPECT_EQ(agents_listed(), listed);
  // The first check plus one after the reload makes two.
  EXPECT_EQ(testing::read_records(fake_.state("opencode-args")).size(), 2u);
}

// A listing that does not end holds up no request: the route answers while it runs, and the check
// is cut off after 30 seconds with its whole group.
TEST_F(AgentRoutes, ListingThatHangsIsNotWaitedForAndIsCutOffAfterThirtySeconds) {
  install();
  fake_.auth_hangs();
  start();
  // The clock starts before the request that is answered during the check, so the time measured
  // below covers the service's 30 second limit.
  auto begun = std::chrono::steady_clock::now();
  // While the check is still running the agent is listed as available but not logged in.
  EXPECT_EQ(agents_listed(), "[" + agent_json("local", true, false, "local") + "]");
  EXPECT_TRUE(testing::alive(fake_.grandchild())) << "the reply waited for the listing";
  const std::string cut_off = R"(opencode auth check failed status="timed out")";
  // The wait of 45 seconds is longer than the 40 allowed below. A cut-off at 42 seconds therefore
  // fails with its measured time, while one that has not come by 45 ends the test here.
  ASSERT_TRUE(testing::eventually([&] { return service_->err().find(cut_off) != std::string::npos; },
                                  std::chrono::seconds(45)));
  auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(took, std::chrono::seconds(30));
  EXPECT_LT(took, std::chrono::seconds(40));
  // The grandchild must go as well, which stopping just the direct child would not ensure. Polling
  // allows for a short delay between the log line and the end of the process.
  EXPECT_TRUE(testing::eventually([&] { return !testing::alive(fake_.grandchild()); }));
}

// Docker that does not answer: the listing says so before `docker info` is cut off.
TEST_F(AgentRoutes, ListingIsQuickWhenDockerHangs) {
  install();
  testing::write_file(home() / "agents" / "runtime", "docker\n");
  fake_.docker_info_hangs();
  start();
  // Until docker has answered the agent counts as unavailable, and so as not logged in either.
  EXPECT_EQ(agents_listed(), "[" + agent_json("local", false, false, "docker") + "]");
  EXPECT_TRUE(testing::alive(fake_.grandchild())) << "the reply waited for docker info";
}

TEST_F(AgentRoutes, DockerRuntime) {
  install();
  testing::write_file(home() / "agents" / "runtime", "docker\n");
  fake_.auth("openai api key\n");
  start({"KIV_AGENT_DOCKER_UID=1000", "KIV_AGENT_DOCKER_GID=1000", "KIV_AGENT_DOCKER_IMAGE=img:test"});
  EXPECT_EQ(agents_listed(), "[" + agent_json("local", true, true, "docker") + "]");
  auto calls = fake_.docker_calls();
  // One call asks whether docker runs, the next runs the login check in a container. ASSERT guards
  // the indexing that follows.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], std::vector<std::string>{"info"});
  const auto root = fake_.root().string();
  ASSERT_GT(calls[1].size(), 3u);
  // The rest of the container name is not fixed, so the prefix is checked and the actual name is
  // copied into the expected arguments.
  EXPECT_TRUE(calls[1][3].starts_with("kiv-opencode-auth-")) << calls[1][3];
  std::vector<std::string> want = {
      "run",    "--rm",      "--name",         calls[1][3],
      "--user", "1000:1000", "--cap-drop=ALL", "--security-opt=no-new-privileges"};
  for (const char* dir : {"/config", "/data", "/cache", "/state", "/tmp"}) {
    want.push_back("--mount");
    // Source and target are the same path, so the host paths in the environment below hold inside
    // the container too; the opencode.json path, for instance, lies under the mounted config
    // directory.
    want.push_back("type=bind,source=" + root + dir + ",target=" + root + dir);
  }
  const std::pair<const char*, std::string> env[] = {{"XDG_CONFIG_HOME", root + "/config"},
                                                     {"XDG_DATA_HOME", root + "/data"},
                                                     {"XDG_CACHE_HOME", root + "/cache"},
                                                     {"XDG_STATE_HOME", root + "/state"},
                                                     {"TMPDIR", root + "/tmp"},
                                                     {"OPENCODE_CONFIG", root + "/config/opencode.json"},
                                                     {"OPENCODE_CONFIG_DIR", root + "/config"}};
  for (const auto& [name, value] : env) {
    want.push_back("--env");
    want.push_back(std::string(name) + "=" + value);
  }
  // Order matters to docker: options come before the image name, and what follows it goes to the
  // entrypoint, here as "--standalone auth list".
  for (const char* a : {"--pull=never", "--entrypoint", "/usr/local/bin/opencode", "img:test", "--standalone",
                        "auth", "list"}) {
    want.push_back(a);
  }
  EXPECT_EQ(calls[1], want);

  // Docker not running: not available, and no container is started.
  fake_.docker_info_status(1);
  EXPECT_EQ(reload(), "1");
  EXPECT_EQ(agents_listed(), "[" + agent_json("local", false, false, "docker") + "]");
  // The two earlier calls plus one new info call make three. A container started in spite of the
  // failed info would make four.
  EXPECT_EQ(fake_.docker_calls().size(), 3u);
}

TEST_F(AgentRoutes, ReloadFailuresKeepTheRegistry) {
  install();
  fake_.auth("openai api key\n");
  start();
  const auto listed = "[" + agent_json("local", true, true, "local") + "]";
  EXPECT_EQ(agents_listed(), listed);

  // This manifest lacks its sha256 field, so the reload fails while reading it. The second failure
  // below has a readable manifest whose program does not exist.
  install(false);
  auto refused = reload(500);
  EXPECT_TRUE(refused.starts_with(R"({"error":"invalid manifest at )" + install_file().string() +
                                  ": missing field `sha256`"))
      << refused;
  EXPECT_EQ(agents_listed(), listed) << "the old registry stays";

  install(true, (fake_.dir() / "gone").string());
  EXPECT_EQ(reload(500),
            R"({"error":"managed OpenCode binary is missing: )" + (fake_.dir() / "gone").string() + R"("})");
  EXPECT_EQ(agents_listed(), listed);
}

// A broken installation is reported; messages, status and the rest of the service go on.
TEST_F(AgentRoutes, BrokenInstallationLeavesTheRestRunning) {
  const auto gone = (fake_.dir() / "gone").string();
  const std::pair<std::string, std::string> cases[] = {
      {"not JSON", "invalid manifest at " + install_file().string() + ": "},
      {"program gone", "managed OpenCode binary is missing: " + gone},
  };
  // Posting a message needs an identity; without one it would fail for a reason unrelated to the
  // broken installation.
  ASSERT_TRUE(testing::save_test_identity(home(), core::new_id()));
  for (const auto& [what, error] : cases) {
    if (what == "not JSON") {
      testing::write_file(install_file(), "{");
    } else {
      install(true, gone);
    }
    start();
    EXPECT_EQ(agents_listed(), "[]") << what;
    auto status = call("GET", "/v1/status");
    EXPECT_EQ(status.status, 200u);
    // The error recorded at start must show in the status, and the reload below must fail with the
    // same text. For broken JSON the expected text ends after the path, leaving the parser's own
    // wording open.
    EXPECT_NE(status.body.find(R"("agent_error":")" + error), std::string::npos)
        << what << ": " << status.body;
    auto sent = call("POST", "/v1/messages", R"({"text":"still here"})");
    EXPECT_EQ(sent.status, 200u) << what << ": " << sent.body;
    EXPECT_NE(service_->err().find("agent configuration not loaded"), std::string::npos) << service_->err();
    EXPECT_TRUE(reload(500).starts_with(R"({"error":")" + error)) << what;

    // Mended and reloaded: listed, and the status no longer names a trouble.
    install();
    EXPECT_EQ(reload(), "1");
    // The key must be gone altogether, not present with a null value.
    EXPECT_EQ(call("GET", "/v1/status").body.find("agent_error"), std::string::npos);
    // Each case needs a fresh start, because the error under test arises while the service starts.
    // The process must exit with 0 on SIGINT before the next pass breaks the installation again.
    service_->signal(SIGINT);
    EXPECT_EQ(service_->wait(), 0) << service_->err();
    service_.reset();
  }
}

}  // namespace
}  // namespace kiv::service::test

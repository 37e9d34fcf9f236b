// The saved files as kiv writes them beside kiv-service: one service token, whoever makes it first.

#include <gtest/gtest.h>

#include <thread>

#include "kiv-core/sha256.hpp"
#include "kiv-core/text.hpp"
#include "kiv_run.hpp"
#include "testing/http_probe.hpp"
#include "testing/service_process.hpp"

namespace kiv::cli {
namespace {

using test::KivHome;

// Starts a service and six probes at once on a new home, five times over, so that they race to
// make the service token. Each probe prints the SHA-256 of the token it got, and all must equal
// the hash of the token left in the file. A request with that token then shows that the running
// service uses it too.
TEST(HomeFiles, KivAndTheServiceStartedTogetherAgreeOnOneToken) {
  for (int round = 0; round < 5; ++round) {
    KivHome h;
    // Sized before the threads start: each thread writes to its own element through a reference,
    // which a growing vector would invalidate.
    std::vector<test::Ran> probes(6);
    std::vector<std::thread> threads;
    testing::TempDir out;
    testing::ServiceProcess service({"--bind", "127.0.0.1:0", "--no-watch"}, h.env(), out.path());
    for (auto& ran : probes) {
      threads.emplace_back([&] { ran = test::run_program(KIV_LOCAL_ENDPOINT_PROBE, {}, h.env()); });
    }
    // Joined before the first ASSERT, because returning with a joinable thread would end the whole
    // program.
    for (auto& t : threads) t.join();
    const auto port = service.wait_for_port();
    ASSERT_NE(port, 0) << service.err();

    const auto token_file = h.home() / "service-token";
    const std::string token(core::trim_white_space(h.read("service-token")));
    EXPECT_EQ(testing::mode_of(token_file), 0600u);
    for (const auto& ran : probes) {
      EXPECT_EQ(ran.status, 0) << ran.err;
      EXPECT_EQ(ran.out, core::sha256_hex(token) + " http://127.0.0.1:17380\n");
    }
    auto status = testing::http(port, "GET", "/v1/status", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(status.status, 200u) << status.body;
  }
}

}  // namespace
}  // namespace kiv::cli

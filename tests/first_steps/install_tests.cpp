// `cmake --install` into a prefix of the test's own: the four programs, and nothing else, land in its
// bin folder, and they run from there with that folder as the whole PATH, the dashboard included.

#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include "child.hpp"
#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::first_steps::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cli::test::run_program;

TEST(Install, TheFourProgramsRunFromThePrefix) {
  testing::TempDir work;
  const fs::path prefix = work.path() / "prefix";
  const fs::path home = work.path() / "home";
  // The build tree is installed as it stands, with the temporary prefix given on the command line,
  // so nothing lands in a folder outside the test's own.
  auto installed =
      run_program(KIV_CMAKE, {"--install", KIV_BUILD_DIR, "--prefix", prefix.string(), "--strip"},
                  {"PATH=/usr/bin:/bin"}, cli::test::Terminal::none, 120s);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

  // The walk goes through the whole prefix, so a stray file under lib or share would show up here
  // as well as one in bin. Paths are taken relative to the prefix to compare the same wherever the
  // temporary folder lies.
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), prefix).string());
  }
  EXPECT_EQ(files,
            (std::set<std::string>{"bin/kiv", "bin/kiv-desktop", "bin/kiv-server", "bin/kiv-service"}));

  const fs::path bin = prefix / "bin";
  const std::vector<std::string> env{"PATH=" + bin.string(), "HOME=" + home.string(), "KIV_SOUNDS=off"};
  auto version = run_program((bin / "kiv").string(), {"--version"}, env);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kiv 0.1.0\n");
  auto help = run_program((bin / "kiv-service").string(), {"--help"}, env);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Kiv local device service (loopback API for desktop clients)\n"))
      << help.out;
  // With no DATABASE_URL in the environment the centre gives up by itself, so this run needs no
  // database and still shows that the installed program starts.
  auto centre = run_program((bin / "kiv-server").string(), {}, env);
  EXPECT_EQ(centre.status, 1);
  EXPECT_NE(centre.err.find("DATABASE_URL must be set"), std::string::npos) << centre.err;

  // The dashboard builds its window, reads the installed service and closes when asked to.
  fs::create_directories(work.path() / "service");
  testing::ChildProcess service((bin / "kiv-service").string(), {"--bind", "127.0.0.1:0"}, env,
                                work.path() / "service");
  auto port = service.wait_for_output(R"(listening on http://127\.0\.0\.1:(\d+))", 15s);
  ASSERT_TRUE(port) << service.err();
  auto with_service = env;
  // Both the dashboard and the later `kiv ui exit` get this address, so they talk to the service
  // just started and not to one on another port.
  with_service.push_back("KIV_LOCAL_URL=http://127.0.0.1:" + *port);
  // Qt's offscreen platform draws without a display, so no X server is needed.
  with_service.push_back("QT_QPA_PLATFORM=offscreen");
  fs::create_directories(work.path() / "desktop");
  testing::ChildProcess desktop((bin / "kiv-desktop").string(), {}, with_service, work.path() / "desktop");
  auto asked = run_program((bin / "kiv").string(), {"ui", "exit"}, with_service);
  EXPECT_EQ(asked.status, 0) << asked.err;
  EXPECT_EQ(desktop.wait(60s), 0) << desktop.err();
  // The service is stopped only after the dashboard has ended. Status 0 after SIGTERM means that
  // it handled the signal and was not ended by it.
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(15s), 0) << service.err();
}

}  // namespace
}  // namespace kiv::first_steps::test

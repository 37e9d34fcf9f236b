// The real binary's start-up: its lines, its command line, its failures and their exit statuses, and
// the graceful stop.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "service_fixture.hpp"

namespace kiv::service::test {
namespace {

namespace fs = std::filesystem;

// The permission bits alone, without the file type. A path that cannot be examined gives 0, which
// matches no mode expected here.
unsigned mode_of(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Works on its own copy of env and appends, so the caller's list is unchanged.
std::vector<std::string> with(std::vector<std::string> env, std::vector<std::string> more) {
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

// A listening socket on a free loopback port, held for the test's life.
struct BusyPort {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::uint16_t port = 0;
  BusyPort() {
    // The port is left at 0, which makes the system choose a free one; getsockname then tells
    // which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // The address holds the port in network byte order.
    port = ntohs(addr.sin_port);
  }
  ~BusyPort() { ::close(fd); }
};

// Follows one run from an absent home to a clean exit, comparing both output streams with what was
// promised.
TEST(Startup, PrintsItsLinesServesAndStopsOnInterrupt) {
  TempDir tmp;
  auto home = tmp.path() / "home";
  ServiceProcess service({"--bind", "127.0.0.1:0", "--no-watch"}, service_env(home), tmp.path());
  auto port = service.wait_for_port();
  ASSERT_NE(port, 0) << service.err();
  auto addr = "127.0.0.1:" + std::to_string(port);
  // The whole of standard output is compared, so one more line, or another order, fails here. The
  // port is the one the system chose for port 0.
  EXPECT_EQ(service.out(), "Kiv local service listening on http://" + addr +
                               "\nLocal API token is stored in " + (home / "service-token").string() +
                               "\nSet KIV_LOCAL_URL and KIV_LOCAL_TOKEN in the desktop app environment.\n");
  // The home and the token file are for their owner only.
  EXPECT_EQ(mode_of(home), 0700u);
  EXPECT_EQ(mode_of(home / "service-token"), 0600u);
  EXPECT_EQ(http(port, "GET", "/health").status, 200u);

  // An idle connection does not hold up the stop.
  int idle = ::socket(AF_INET, SOCK_STREAM, 0);
  // This client connects and sends nothing, leaving the service with a connection on which no
  // request ever comes.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);

  auto before = service.out();
  auto started = std::chrono::steady_clock::now();
  service.signal(SIGINT);
  EXPECT_EQ(service.wait(), 0);
  // Three seconds is well below the 15 that wait allows, so a stop that lingers on the idle
  // connection fails here even if it ends in time for wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  ::close(idle);
  EXPECT_EQ(service.out(), before) << "nothing is printed after the stop";

  // Read after the exit, when the log is complete.
  auto err = service.err();
  EXPECT_NE(err.find("Kiv local service ready addr=" + addr + " home=" + home.string()), std::string::npos)
      << err;
  EXPECT_NE(err.find("wake adapter idle; set KIV_WAKE_CAPTURE_PROGRAM to enable raw PCM capture"),
            std::string::npos);
  EXPECT_NE(err.find("shutdown signal received"), std::string::npos) << err;
  auto token = read_file(home / "service-token");
  ASSERT_EQ(token.size(), 65u);
  // Both streams may name the token's file, but its content must appear in neither.
  EXPECT_EQ(err.find(token), std::string::npos);
  EXPECT_EQ(before.find(token), std::string::npos);
}

TEST(Startup, TerminationSignalAlsoStopsGracefully) {
  TempDir tmp;
  // Started without --no-watch, so the stop is also tried with the listener enabled.
  ServiceProcess service({"--bind", "localhost:0"}, service_env(tmp.path() / "home"), tmp.path());
  auto port = service.wait_for_port();
  ASSERT_NE(port, 0) << service.err();
  auto out = service.out();
  // The name localhost may resolve to IPv4 or IPv6, depending on the machine.
  EXPECT_TRUE(out.find("http://127.0.0.1:") != std::string::npos ||
              out.find("http://[::1]:") != std::string::npos)
      << out;
  service.signal(SIGTERM);
  // The service handles the signal and exits by itself; had SIGTERM killed it, wait would give 128
  // + 15, or 143.
  EXPECT_EQ(service.wait(), 0);
}

TEST(Startup, NonLoopbackBindWorksWithAWarning) {
  TempDir tmp;
  ServiceProcess service({"--bind", "0.0.0.0:0", "--no-watch"}, service_env(tmp.path() / "home"), tmp.path());
  auto port = service.wait_for_port();
  ASSERT_NE(port, 0) << service.err();
  // The printed line keeps the address as it was given and fills in the real port.
  EXPECT_NE(service.out().find("http://0.0.0.0:" + std::to_string(port)), std::string::npos);
  EXPECT_EQ(http(port, "GET", "/health").status, 200u);
  // The warning belongs to the log on standard error and does not keep the service from serving.
  EXPECT_NE(service.err().find("non-loopback address 0.0.0.0:" + std::to_string(port)), std::string::npos)
      << service.err();
  service.signal(SIGINT);
  EXPECT_EQ(service.wait(), 0);
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  TempDir tmp;
  auto home = tmp.path() / "home";
  {
    // The braces end this child before the next starts, because both write to the same output
    // files.
    ServiceProcess help({"--help"}, service_env(home), tmp.path());
    EXPECT_EQ(help.wait(), 0);
    auto out = help.out();
    // Only fragments are looked for, so the column layout of the help text is left open.
    for (std::string_view part :
         {"Kiv local device service (loopback API for desktop clients)", "Usage: kiv-service [OPTIONS]",
          "--bind <BIND>", "Address for the loopback-only local API [default: 127.0.0.1:17380]",
          "--sync-interval-secs <SYNC_INTERVAL_SECS>",
          "How often to drain the outbox and replay the central log [default: 15]", "--no-watch",
          "Disable the WebSocket listener (periodic sync still runs)", "-h, --help", "-V, --version"}) {
      EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    }
  }
  ServiceProcess version({"-V"}, service_env(home), tmp.path());
  EXPECT_EQ(version.wait(), 0);
  EXPECT_EQ(version.out(), "kiv-service 0.1.0\n");
  // Neither option gets as far as creating the home.
  EXPECT_FALSE(fs::exists(home));
}

TEST(CommandLine, MistakesEndWithStatus2BeforeTheHomeIsTouched) {
  TempDir tmp;
  auto home = tmp.path() / "home";
  // An unknown option, a stray argument, numbers that are negative, fractional or no number, a
  // value for a switch, a repeated option and a missing value. 18446744073709551616 is 2 to the
  // power of 64, one more than an unsigned 64-bit integer holds.
  const std::vector<std::vector<std::string>> cases = {
      {"--frobnicate"},
      {"positional"},
      {"--sync-interval-secs", "-1"},
      {"--sync-interval-secs=1.5"},
      {"--sync-interval-secs", "abc"},
      {"--sync-interval-secs", "18446744073709551616"},
      {"--no-watch=yes"},
      {"--bind", "127.0.0.1:1", "--bind", "127.0.0.1:2"},
      {"--bind"},
  };
  for (const auto& args : cases) {
    ServiceProcess service(args, service_env(home), tmp.path());
    // Status 2 is for mistakes on the command line; the failures during start-up in the tests
    // below end with 1.
    EXPECT_EQ(service.wait(), 2) << args.front();
    auto err = service.err();
    EXPECT_TRUE(err.starts_with("error: ")) << err;
    EXPECT_NE(err.find("Usage: kiv-service [OPTIONS]"), std::string::npos) << err;
    EXPECT_NE(err.find("'--help'"), std::string::npos) << err;
    EXPECT_TRUE(service.out().empty());
  }
  // The cases share one home, so this single check covers them together.
  EXPECT_FALSE(fs::exists(home));
}

TEST(Failures, BindFailuresReportTheOptionAndTheCause) {
  TempDir tmp;
  auto home = tmp.path() / "home";
  // Holds its port until the end of the test; the first case needs it taken.
  BusyPort busy;
  const std::string in_use = "127.0.0.1:" + std::to_string(busy.port);
  // One address is well formed but in use, the other lacks its port and cannot be parsed. Both are
  // reported under the same heading, with the option's value as it was given.
  const std::pair<std::string, std::string> cases[] = {
      {in_use, "Error: could not bind " + in_use + "\n\nCaused by:\n    Address already in use\n"},
      {"127.0.0.1", "Error: could not bind 127.0.0.1\n\nCaused by:\n    invalid socket address\n"},
  };
  for (const auto& [bind, report] : cases) {
    ServiceProcess service({"--bind", bind, "--no-watch"}, service_env(home), tmp.path());
    EXPECT_EQ(service.wait(), 1) << bind;
    auto err = service.err();
    EXPECT_NE(err.find(report), std::string::npos) << err;
    EXPECT_EQ(err.find("wake adapter"), std::string::npos) << "nothing after the bind has run";
    EXPECT_TRUE(service.out().empty());
    // Local state is set up before the bind, so the token file exists even though the service
    // never listened.
    EXPECT_TRUE(fs::is_regular_file(home / "service-token"));
  }
}

TEST(Failures, HomeAndStateFailuresEndWithStatus1) {
  TempDir tmp;
  {
    // This environment has neither KIV_HOME nor HOME, so there is nothing to derive a home from.
    ServiceProcess service({}, {"NO_COLOR=1"}, tmp.path());
    EXPECT_EQ(service.wait(), 1);
    EXPECT_NE(
        service.err().find("Error: HOME is not set\n\nCaused by:\n    environment variable not found\n"),
        std::string::npos)
        << service.err();
  }
  // The temporary stream closes at the end of the statement. A home below a regular file cannot be
  // created, whatever the user's rights.
  std::ofstream(tmp.path() / "plain-file") << "x";
  auto below_file = tmp.path() / "plain-file" / "home";
  {
    ServiceProcess service({}, service_env(below_file), tmp.path());
    EXPECT_EQ(service.wait(), 1);
    // A report with two causes numbers them from 0, outermost first; a single cause, as above, has
    // no number.
    EXPECT_NE(
        service.err().find("Error: could not initialise local state\n\nCaused by:\n    0: could not create " +
                           below_file.string() + "\n    1: Not a directory\n"),
        std::string::npos)
        << service.err();
  }
  auto home = tmp.path() / "home";
  // A directory stands where the token file should be, so the home is usable but reading the token
  // fails. The system's own wording of the cause is not checked.
  fs::create_directories(home / "service-token");
  ServiceProcess service({}, service_env(home), tmp.path());
  EXPECT_EQ(service.wait(), 1);
  EXPECT_NE(
      service.err().find("Error: could not initialise local state\n\nCaused by:\n    0: could not read " +
                         (home / "service-token").string()),
      std::string::npos)
      << service.err();
}

TEST(Failures, BadWakeCaptureSettingsEndStartUpAfterTheBind) {
  TempDir tmp;
  const std::string invalid = "\n\nCaused by:\n    invalid wake capture configuration: invalid input: ";
  // 7999 and 1001 lie one outside the ranges 8000-192000 and 1-1000, so they parse and are then
  // refused as invalid input. "abc" and "20ms" already fail as numbers and are reported under the
  // variable's name.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"KIV_WAKE_CAPTURE_PROGRAM=arecord", "KIV_WAKE_SAMPLE_RATE=7999"},
       invalid + "capture sample rate must be 8000-192000 Hz\n"},
      {{"KIV_WAKE_CAPTURE_PROGRAM=arecord", "KIV_WAKE_FRAME_MS=1001"},
       invalid + "capture frame duration must be 1-1000 ms\n"},
      {{"KIV_WAKE_CAPTURE_PROGRAM=arecord", "KIV_WAKE_SAMPLE_RATE=abc"},
       "\n\nCaused by:\n    0: KIV_WAKE_SAMPLE_RATE must be a positive integer\n    1: invalid digit found "
       "in string\n"},
      {{"KIV_WAKE_CAPTURE_PROGRAM=arecord", "KIV_WAKE_FRAME_MS=20ms"},
       "\n\nCaused by:\n    0: KIV_WAKE_FRAME_MS must be a positive integer\n"},
  };
  for (const auto& [env, cause] : cases) {
    ServiceProcess service({"--bind", "127.0.0.1:0"}, with(service_env(tmp.path() / "home"), env),
                           tmp.path());
    EXPECT_EQ(service.wait(), 1);
    auto err = service.err();
    EXPECT_NE(err.find("Error: could not configure wake adapter" + cause), std::string::npos) << err;
    // The listening line is printed only after the wake adapter is configured, so a client waiting
    // for it never sees a port here.
    EXPECT_TRUE(service.out().empty());
  }
}

TEST(Wake, WithoutAProgramTheAdapterIdlesAndOtherSettingsAreNotRead) {
  TempDir tmp;
  // The empty string stands for leaving the variable out; the other case sets it to blanks, which
  // must count as no program too.
  for (const auto& program : {std::string(), std::string("KIV_WAKE_CAPTURE_PROGRAM=   ")}) {
    // The same value ends start-up in the test above, where a program is set. Here the service
    // starts, which shows that the rate is not read.
    auto env = with(service_env(tmp.path() / "home"), {"KIV_WAKE_SAMPLE_RATE=abc"});
    if (!program.empty()) env.push_back(program);
    ServiceProcess service({"--bind", "127.0.0.1:0", "--no-watch"}, env, tmp.path());
    auto port = service.wait_for_port();
    ASSERT_NE(port, 0) << service.err();
    auto token = read_file(tmp.path() / "home" / "service-token");
    auto voice = http(port, "GET", "/v1/voice", {{"Authorization", "Bearer " + token}});
    // The idle adapter is visible through the API as well: no backend, not active and no frames.
    EXPECT_NE(voice.body.find(
                  R"("wake":{"backend":"none","active":false,"last_activity":null,"frames_processed":0})"),
              std::string::npos)
        << voice.body;
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    EXPECT_NE(service.err().find("wake adapter idle; set KIV_WAKE_CAPTURE_PROGRAM to enable raw PCM capture"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace kiv::service::test

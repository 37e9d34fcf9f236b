// The local API token file: reading, trimming, making a new one, and agreeing on one.

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "kiv-home/service_token.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::home {
namespace {

// The home directory does not exist yet, so the first call has to make both it and the file.
TEST(ServiceToken, MadeOnceOwnerOnlyAndStable) {
  testing::TempDir tmp;
  auto home = tmp.path() / "fresh";
  auto first = service_token(home);
  ASSERT_TRUE(first) << first.error().joined();
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{32}-[0-9a-f]{32}"))) << *first;
  // The file holds the bare token, with no newline after it.
  EXPECT_EQ(testing::read_file(home / "service-token"), *first);
  EXPECT_EQ(testing::mode_of(home / "service-token"), 0600u);
  EXPECT_EQ(testing::mode_of(home), 0700u);
  // The second call must read the stored token back, not make another.
  EXPECT_EQ(service_token(home).value(), *first);
}

TEST(ServiceToken, TrimsWhatIsThereAndReplacesABlankFile) {
  testing::TempDir tmp;
  testing::write_file(tmp.path() / "service-token", " \tmy-token\r\n");
  EXPECT_EQ(service_token(tmp.path()).value(), "my-token");

  testing::write_file(tmp.path() / "service-token", "  \n\n ");
  auto made = service_token(tmp.path());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 65u);
  EXPECT_EQ(testing::read_file(tmp.path() / "service-token"), *made);
  // The blank file was written with default permissions; replacing it must still end in 0600.
  EXPECT_EQ(testing::mode_of(tmp.path() / "service-token"), 0600u);
}

// A read failure must not be taken for a blank file, or a token still in use elsewhere could be
// overwritten.
TEST(ServiceToken, UnreadableFileIsAnErrorAndNothingIsMade) {
  testing::TempDir tmp;
  std::filesystem::create_directory(tmp.path() / "service-token");
  auto token = service_token(tmp.path());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "could not read " + (tmp.path() / "service-token").string());
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "service-token"));

  std::filesystem::remove(tmp.path() / "service-token");
  // The bytes 0xff and 0xfe never occur in UTF-8, so the file exists but does not read as text.
  testing::write_file(tmp.path() / "service-token", "\xff\xfe");
  EXPECT_EQ(service_token(tmp.path()).error().message(),
            "could not read " + (tmp.path() / "service-token").string());
}

// Eight threads start together, ten rounds for each starting state, since a race may not show in a
// single round.
TEST(ServiceToken, RacersOnAFreshOrBlankHomeAgreeOnOneToken) {
  for (bool blank : {false, true}) {
    for (int round = 0; round < 10; ++round) {
      testing::TempDir tmp;
      auto home = tmp.path() / "home";
      if (blank) {
        std::filesystem::create_directory(home);
        testing::write_file(home / "service-token", "\n");
      }
      // Sized before any thread starts and not resized later, so the references stay valid; each
      // thread writes its own slot and needs no lock.
      std::vector<std::string> seen(8);
      std::vector<std::thread> threads;
      for (auto& slot : seen) {
        threads.emplace_back([&home, &slot] {
          auto t = service_token(home);
          // A failure becomes text, so one failing thread breaks the comparison below. If all
          // failed alike, the comparison with the file would catch it.
          slot = t ? *t : "error: " + t.error().joined();
        });
      }
      // Every thread is joined before `seen` is read and before an ASSERT can leave the function.
      for (auto& t : threads) t.join();
      for (const auto& s : seen) ASSERT_EQ(s, seen.front()) << "blank=" << blank;
      EXPECT_EQ(testing::read_file(home / "service-token"), seen.front());
    }
  }
}

}  // namespace
}  // namespace kiv::home

// Where the home directory is and how it is made.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "kiv-home/home_dir.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::home {
namespace {

// Sets or clears the two variables for one test and puts them back afterwards.
class HomeEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both values must be saved before a test body changes them, as the environment belongs to the
    // whole process.
    save("KIV_HOME", kiv_home_);
    save("HOME", home_);
  }
  void TearDown() override {
    restore("KIV_HOME", kiv_home_);
    restore("HOME", home_);
  }
  static void set(const char* name, const char* value) {
    // A null value removes the variable, which is a different case from setting it to "".
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    // The text is copied because a later setenv may invalidate getenv's pointer. An unset variable
    // leaves the slot empty, so restore() unsets it again.
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    set(name, slot ? slot->c_str() : nullptr);
  }
  std::optional<std::string> kiv_home_;
  std::optional<std::string> home_;
};

// Blank means empty or only spaces, and falls through to HOME; a value with other characters keeps
// its outer spaces. An empty HOME still counts as set and gives the relative path ".kiv".
TEST_F(HomeEnv, KivHomeWinsUnlessBlankAndIsTakenUntrimmed) {
  struct Case {
    const char* kiv_home;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"/srv/kiv", "/home/u", "/srv/kiv"},  {"  /srv/kiv ", "/home/u", "  /srv/kiv "},
      {"   ", "/home/u", "/home/u/.kiv"},   {"", "/home/u", "/home/u/.kiv"},
      {nullptr, "/home/u", "/home/u/.kiv"}, {nullptr, "", ".kiv"},
  };
  for (const auto& c : cases) {
    set("KIV_HOME", c.kiv_home);
    set("HOME", c.home);
    auto dir = home_dir();
    ASSERT_TRUE(dir) << dir.error().joined();
    EXPECT_EQ(dir->string(), c.expected);
  }
}

// Unlike the empty HOME in the test above, an absent one is an error.
TEST_F(HomeEnv, WithoutEitherVariableHomeIsNotSet) {
  set("KIV_HOME", nullptr);
  set("HOME", nullptr);
  auto dir = home_dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "HOME is not set");
}

TEST(EnsureHomeDir, CreatesOwnerOnlyDirectoryWithParentsAndAcceptsExisting) {
  testing::TempDir tmp;
  auto home = tmp.path() / "a" / "b" / "home";
  ASSERT_TRUE(ensure_home_dir(home));
  EXPECT_TRUE(std::filesystem::is_directory(home));
  EXPECT_EQ(testing::mode_of(home), 0700u);
  // The second call meets the directory made by the first and must succeed.
  EXPECT_TRUE(ensure_home_dir(home));
  // A trailing slash gives the path an empty last component; the directory before it must still be
  // made with mode 0700.
  EXPECT_TRUE(ensure_home_dir(tmp.path() / "trailing/"));
  EXPECT_EQ(testing::mode_of(tmp.path() / "trailing"), 0700u);
}

TEST(EnsureHomeDir, FailsBelowAFile) {
  testing::TempDir tmp;
  testing::write_file(tmp.path() / "file", "x");
  auto home = tmp.path() / "file" / "home";
  auto made = ensure_home_dir(home);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "could not create " + home.string());
  // Two entries: the "could not create" context and the cause beneath it.
  EXPECT_EQ(made.error().chain().size(), 2u);
}

}  // namespace
}  // namespace kiv::home

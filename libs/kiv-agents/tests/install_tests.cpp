#include <gtest/gtest.h>

#include <string>

#include "kiv-agents/managed_install.hpp"
#include "testing/fake_agents.hpp"

namespace kiv::agents {
namespace {

std::string manifest(const std::string& binary, const std::string& extra = "", bool with_sha = true) {
  return R"({"root":"/h/agents/opencode","binary":")" + binary + R"(","version":"1.2.3",)" +
         (with_sha ? R"("sha256":"abc",)" : "") +
         R"("source":"/usr/bin/opencode","installed_at":"2026-01-02T03:04:05Z")" + extra + "}";
}

TEST(ManagedInstall, Loads) {
  testing::FakeTools fake;
  const auto dir = fake.root();
  const auto path = dir / "install.json";
  const std::string binary = fake.opencode().string();

  EXPECT_EQ(load_managed_install(dir).value(), std::nullopt) << "no install.json: no installation";

  testing::write_file(path, "  " + manifest(binary, R"(,"extra":[1,2])") + "\n");
  auto install = load_managed_install(dir);
  ASSERT_TRUE(install && *install) << (install ? "none" : install.error().joined());
  EXPECT_EQ((*install)->root, "/h/agents/opencode");
  EXPECT_EQ((*install)->binary, binary);
  EXPECT_EQ((*install)->sha256, "abc");

  // The six values as an array, in order.
  testing::write_file(path, R"(["/r",")" + binary + R"(","1","s","src","2026-01-02T03:04:05Z"])");
  ASSERT_TRUE(load_managed_install(dir).value());

  // A link to the program counts; a directory does not.
  std::filesystem::create_symlink(binary, fake.dir() / "link");
  testing::write_file(path, manifest((fake.dir() / "link").string()));
  EXPECT_TRUE(load_managed_install(dir).value());
}

TEST(ManagedInstall, Refusals) {
  testing::FakeTools fake;
  const auto dir = fake.root();
  const auto path = (dir / "install.json").string();
  const std::string binary = fake.opencode().string();
  struct Case {
    const char* what;
    std::string text;
    std::string outer;  // the first message of the chain
    std::string inner;  // a part of the last one
  };
  const Case cases[] = {
      {"missing sha256", manifest(binary, "", false), "invalid manifest at " + path,
       "missing field `sha256`"},
      {"trailing text", manifest(binary) + " x", "invalid manifest at " + path, "trailing characters"},
      {"wrong type", R"({"root":1})", "invalid manifest at " + path, "invalid type"},
      {"member twice", manifest(binary, R"(,"root":"/x")"), "invalid manifest at " + path,
       "duplicate field `root`"},
      {"not UTF-8", "{\"root\":\"\xff\"}", "stream did not contain valid UTF-8",
       "stream did not contain valid UTF-8"},
      {"program deleted", manifest((fake.dir() / "gone").string()),
       "managed OpenCode binary is missing: " + (fake.dir() / "gone").string(), "missing"},
      {"program is a directory", manifest(fake.dir().string()),
       "managed OpenCode binary is missing: " + fake.dir().string(), "missing"},
  };
  for (const auto& c : cases) {
    testing::write_file(path, c.text);
    auto install = load_managed_install(dir);
    ASSERT_FALSE(install) << c.what;
    EXPECT_EQ(install.error().message(), c.outer) << c.what;
    EXPECT_NE(install.error().chain().back().find(c.inner), std::string::npos)
        << c.what << ": " << install.error().joined();
  }
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);
  EXPECT_FALSE(load_managed_install(dir)) << "an install.json that cannot be read";
}

}  // namespace
}  // namespace kiv::agents

#include <gtest/gtest.h>

#include <string>

#include "kiv-agents/managed_install.hpp"
#include "kiv-core/sha256.hpp"
#include "testing/fake_agents.hpp"

namespace kiv::agents {
namespace {

namespace fs = std::filesystem;

struct Manifest {
  std::string root, binary, sha256;
};

std::string manifest(const Manifest& m, const std::string& extra = "", bool with_sha = true) {
  return R"({"root":")" + m.root + R"(","binary":")" + m.binary + R"(","version":"1.2.3",)" +
         (with_sha ? R"("sha256":")" + m.sha256 + R"(",)" : "") +
         R"("source":"/usr/bin/opencode","installed_at":"2026-01-02T03:04:05Z")" + extra + "}";
}

class ManagedInstallTest : public ::testing::Test {
 protected:
  ManagedInstallTest() {
    binary_ = testing::write_managed_install(dir(), fake_.opencode()).string();
    sha_ = core::sha256_hex(testing::read_file(binary_));
  }
  fs::path dir() const { return fake_.root(); }
  std::string path() const { return (dir() / "install.json").string(); }
  Manifest good() const { return {dir().string(), binary_, sha_}; }

  testing::FakeTools fake_;
  std::string binary_, sha_;
};

TEST_F(ManagedInstallTest, Loads) {
  fs::remove(path());
  EXPECT_EQ(load_managed_install(dir()).value(), std::nullopt) << "no install.json: no installation";

  testing::write_file(path(), "  " + manifest(good(), R"(,"extra":[1,2])") + "\n");
  auto install = load_managed_install(dir());
  ASSERT_TRUE(install && *install) << (install ? "none" : install.error().joined());
  EXPECT_EQ((*install)->root, dir().string());
  EXPECT_EQ((*install)->binary, binary_);
  EXPECT_EQ((*install)->sha256, sha_);

  // The six values as an array, in order; the root with a trailing separator; the digest in capitals.
  std::string upper = sha_;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  testing::write_file(path(), R"([")" + dir().string() + R"(/",")" + binary_ + R"(","1",")" + upper +
                                  R"(","src","2026-01-02T03:04:05Z"])");
  ASSERT_TRUE(load_managed_install(dir()).value());

  // A link inside the root to the program counts.
  fs::create_symlink(binary_, dir() / "bin" / "link");
  testing::write_file(path(), manifest({dir().string(), (dir() / "bin" / "link").string(), sha_}));
  EXPECT_TRUE(load_managed_install(dir()).value());
}

TEST_F(ManagedInstallTest, Refusals) {
  const std::string invalid = "invalid manifest at " + path();
  const auto gone = (dir() / "bin" / "gone").string();
  // A copy of the program outside the root, and a link in the root to it.
  const auto outside = testing::write_managed_install(fake_.dir() / "other", fake_.opencode()).string();
  fs::create_symlink(outside, dir() / "bin" / "away");
  struct Case {
    const char* what;
    std::string text;
    std::string outer;  // the first message of the chain
    std::string inner;  // a part of the last one
  };
  const Case cases[] = {
      {"missing sha256", manifest(good(), "", false), invalid, "missing field `sha256`"},
      {"trailing text", manifest(good()) + " x", invalid, "trailing characters"},
      {"wrong type", R"({"root":1})", invalid, "invalid type"},
      {"member twice", manifest(good(), R"(,"root":"/x")"), invalid, "duplicate field `root`"},
      {"not UTF-8", "{\"root\":\"\xff\"}", "stream did not contain valid UTF-8",
       "stream did not contain valid UTF-8"},
      {"program deleted", manifest({dir().string(), gone, sha_}),
       "managed OpenCode binary is missing: " + gone, "missing"},
      {"program is a directory", manifest({dir().string(), dir().string(), sha_}),
       "managed OpenCode binary is missing: " + dir().string(), "missing"},
      {"a foreign root", manifest({(fake_.dir() / "other").string(), binary_, sha_}), invalid,
       "root " + (fake_.dir() / "other").string() + " is not the managed directory " + dir().string()},
      {"the root's parent", manifest({dir().parent_path().string(), binary_, sha_}), invalid,
       "is not the managed directory"},
      {"a program outside the root", manifest({dir().string(), outside, sha_}), invalid,
       "binary " + outside + " lies outside the managed directory " + dir().string()},
      {"a link out of the root", manifest({dir().string(), (dir() / "bin" / "away").string(), sha_}), invalid,
       "lies outside the managed directory"},
      {"a changed program", manifest({dir().string(), binary_, std::string(64, '0')}),
       "managed OpenCode binary " + binary_ + " does not match the SHA-256 recorded in " + path(),
       "does not match"},
  };
  for (const auto& c : cases) {
    testing::write_file(path(), c.text);
    auto install = load_managed_install(dir());
    ASSERT_FALSE(install) << c.what;
    EXPECT_EQ(install.error().message(), c.outer) << c.what;
    EXPECT_NE(install.error().chain().back().find(c.inner), std::string::npos)
        << c.what << ": " << install.error().joined();
  }

  // The program replaced after the install: its digest no longer matches.
  testing::write_file(path(), manifest(good()));
  ASSERT_TRUE(load_managed_install(dir()));
  testing::write_file(binary_, "#!/bin/sh\necho replaced\n", 0755);
  EXPECT_FALSE(load_managed_install(dir()));

  fs::remove(path());
  fs::create_directories(path());
  EXPECT_FALSE(load_managed_install(dir())) << "an install.json that cannot be read";
}

}  // namespace
}  // namespace kiv::agents

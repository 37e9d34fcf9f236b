#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kiv-agents/installer.hpp"
#include "kiv-core/sha256.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::agents {
namespace {

namespace fs = std::filesystem;

// A program that prints `version` on standard output (and "noise" on standard error) and exits
// with `status`.
fs::path fake_program(const fs::path& path, const std::string& version, int status = 0) {
  testing::write_file(
      path, "#!/bin/sh\nprintf '" + version + "'\necho noise >&2\nexit " + std::to_string(status) + "\n",
      0755);
  return path;
}

class PathVariable {
 public:
  explicit PathVariable(const char* value) {
    if (const char* old = ::getenv("PATH")) old_ = old;
    value ? ::setenv("PATH", value, 1) : ::unsetenv("PATH");
  }
  ~PathVariable() { old_ ? ::setenv("PATH", old_->c_str(), 1) : ::unsetenv("PATH"); }

 private:
  std::optional<std::string> old_;
};

TEST(Installer, InstallsACopyWithItsRecord) {
  testing::TempDir dir;
  const fs::path source = fake_program(dir.path() / "src" / "opencode", "  1.4.2\\n");
  const fs::path root = dir.path() / "home" / "agents" / "opencode";
  testing::write_file(root / "data" / "kept", "credentials");
  testing::write_file(root / "bin" / "opencode", "old program");

  auto install = install_managed_opencode(source, root);
  ASSERT_TRUE(install) << install.error().joined();
  EXPECT_EQ(install->version, "1.4.2");
  EXPECT_EQ(install->sha256, core::sha256_hex(testing::read_file(source)));
  EXPECT_EQ(install->root, root.string());
  EXPECT_EQ(install->binary, (root / "bin" / "opencode").string());
  EXPECT_EQ(install->source, source.string());

  EXPECT_EQ(testing::read_file(install->binary), testing::read_file(source));
  struct stat st{};
  ASSERT_EQ(::stat(install->binary.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the copy stays executable";
  for (const char* sub : {"bin", "config", "data", "cache", "state", "tmp", "workspaces"})
    EXPECT_TRUE(fs::is_directory(root / sub)) << sub;
  EXPECT_EQ(testing::read_file(root / "data" / "kept"), "credentials");
  EXPECT_EQ(testing::read_file(root / "config" / "opencode.json"),
            "{\n  \"$schema\": \"https://opencode.ai/config.json\"\n}");

  const std::string text = testing::read_file(root / "install.json");
  EXPECT_EQ(text, "{\n  \"root\": \"" + root.string() + "\",\n  \"binary\": \"" + install->binary +
                      "\",\n  \"version\": \"1.4.2\",\n  \"sha256\": \"" + install->sha256 +
                      "\",\n  \"source\": \"" + source.string() + "\",\n  \"installed_at\": \"" +
                      core::rfc3339_z(install->installed_at) + "\"\n}");
  auto loaded = load_managed_install(root);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->sha256, install->sha256);

  // Nothing but the program and the record is left in bin and the root.
  for (const auto& entry : fs::directory_iterator(root / "bin"))
    EXPECT_EQ(entry.path().filename(), "opencode");
  for (const auto& entry : fs::directory_iterator(root))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);
}

TEST(Installer, VersionTextCases) {
  testing::TempDir dir;
  struct Case {
    std::string printed;
    std::string recorded;
  };
  for (const Case& c :
       {Case{"", ""}, Case{"\\n\\t 2.0 beta \\r\\n", "2.0 beta"}, Case{"v\\377x", "v\xEF\xBF\xBDx"}}) {
    const fs::path source = fake_program(dir.path() / "opencode", c.printed);
    auto install = install_managed_opencode(source, dir.path() / "root");
    ASSERT_TRUE(install) << install.error().joined();
    EXPECT_EQ(install->version, c.recorded);
  }
}

TEST(Installer, RefusalsStopBeforeTheirStep) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "root";

  fs::create_directories(dir.path() / "folder");
  auto refused = install_managed_opencode(dir.path() / "folder", root);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().joined(), "OpenCode source is not a file: " + (dir.path() / "folder").string());
  refused = install_managed_opencode(dir.path() / "missing", root);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().joined(), "OpenCode source is not a file: " + (dir.path() / "missing").string());

  const fs::path failing = fake_program(dir.path() / "failing", "1.0", 1);
  refused = install_managed_opencode(failing, root);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().joined(), failing.string() + " --version failed");

  testing::write_file(dir.path() / "not-runnable", "plain text", 0644);
  refused = install_managed_opencode(dir.path() / "not-runnable", root);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "could not execute " + (dir.path() / "not-runnable").string());
  EXPECT_FALSE(fs::exists(root)) << "nothing is made before the source has run";

  // An installed program that cannot be replaced keeps the copy under its temporary name and the
  // earlier record.
  const fs::path source = fake_program(dir.path() / "opencode", "1.0");
  ASSERT_TRUE(install_managed_opencode(source, root));
  const std::string before = testing::read_file(root / "install.json");
  fs::remove(root / "bin" / "opencode");
  testing::write_file(root / "bin" / "opencode" / "inside", "x");
  refused = install_managed_opencode(source, root);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "could not install " + (root / "bin" / "opencode").string());
  EXPECT_EQ(testing::read_file(root / "install.json"), before);
  int copies = 0;
  for (const auto& entry : fs::directory_iterator(root / "bin"))
    copies += entry.path().filename().string().starts_with(".opencode-");
  EXPECT_EQ(copies, 1);
}

TEST(Installer, FindsTheFirstProgramOnPath) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "a" / "opencode");  // a directory of that name does not count
  fake_program(dir.path() / "b" / "opencode", "1");
  fake_program(dir.path() / "c" / "opencode", "1");
  const std::string list = (dir.path() / "none").string() + ":" + (dir.path() / "a").string() + ":" +
                           (dir.path() / "b").string() + ":" + (dir.path() / "c").string();
  {
    PathVariable path(list.c_str());
    EXPECT_EQ(find_opencode_on_path(), dir.path() / "b" / "opencode");
  }
  {
    PathVariable path(nullptr);
    EXPECT_EQ(find_opencode_on_path(), std::nullopt);
  }
  {
    PathVariable path((dir.path() / "none").c_str());
    EXPECT_EQ(find_opencode_on_path(), std::nullopt);
  }
  {
    // An empty entry is the working directory.
    const auto cwd = fs::current_path();
    fs::current_path(dir.path() / "c");
    PathVariable path((dir.path() / "none").string().append(":").c_str());
    EXPECT_EQ(find_opencode_on_path(), fs::path("opencode"));
    fs::current_path(cwd);
  }
}

TEST(Installer, WritesAtomicallyBesideTheTarget) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "install.json";
  ASSERT_TRUE(write_file_atomically(target, "one"));
  ASSERT_TRUE(write_file_atomically(target, "two"));
  EXPECT_EQ(testing::read_file(target), "two");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(write_file_atomically(dir.path() / "missing" / "install.json", "x"));
}

}  // namespace
}  // namespace kiv::agents

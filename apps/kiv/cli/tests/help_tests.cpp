// The help of every command against its golden text (golden/help.txt; KIV_UPDATE_GOLDEN=1 rewrites it).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/grammar.hpp"

namespace kiv::cli {
namespace {

const std::string kGoldenPath = std::string(KIV_CLI_GOLDEN_DIR) + "/help.txt";

args::Exit help_of(const std::vector<std::string>& path) {
  std::vector<const char*> argv{"kiv"};
  for (const auto& name : path) argv.push_back(name.c_str());
  argv.push_back("--help");
  auto parsed = parse_cli(argv);
  EXPECT_TRUE(std::holds_alternative<args::Exit>(parsed));
  return std::get<args::Exit>(parsed);
}

// Every command of the tree, the top level first, each followed by its subcommands.
void collect(const args::Command& command, std::vector<std::string> path,
             std::vector<std::vector<std::string>>& out) {
  out.push_back(path);
  for (const auto& sub : command.subcommands) {
    auto below = path;
    below.emplace_back(sub.name);
    collect(sub, below, out);
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Help, EveryCommandMatchesItsGoldenText) {
  std::vector<std::vector<std::string>> paths;
  collect(build_cli(), {}, paths);
  ASSERT_EQ(paths.size(), 1u + 42u + 4u + 11u);

  std::string all;
  for (const auto& path : paths) {
    std::string line = "kiv";
    for (const auto& name : path) line += " " + name;
    auto exit = help_of(path);
    EXPECT_EQ(exit.status, 0) << line;
    all += "=== " + line + " --help\n" + exit.text;
  }
  if (std::getenv("KIV_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(kGoldenPath, std::ios::binary) << all;
    GTEST_SKIP() << "rewrote " << kGoldenPath;
  }
  EXPECT_EQ(all, read_file(kGoldenPath));
}

TEST(Help, EnrollShowsItsOwnServerAndNoTokenAlias) {
  const auto text = help_of({"enroll"}).text;
  EXPECT_NE(text.find("--enrollment-token <ENROLLMENT_TOKEN>"), std::string::npos);
  EXPECT_EQ(text.find("--token"), std::string::npos) << text;
  // The global --server gives way to enroll's own, which is listed once, without the global's note.
  const auto options = text.substr(text.find("Options:"));
  EXPECT_EQ(options.find("--server"), options.rfind("--server")) << options;
  EXPECT_EQ(text.find("overrides saved settings"), std::string::npos);
}

}  // namespace
}  // namespace kiv::cli

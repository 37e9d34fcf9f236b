#include "kiv_run.hpp"

#include <sys/stat.h>

#include <regex>

namespace kiv::cli::test {

KivHome::KivHome() : home_(dir_.path() / "home") {}

std::vector<std::string> KivHome::env(const std::vector<std::string>& extra) const {
  std::vector<std::string> out{"HOME=" + dir_.path().string(), "KIV_HOME=" + home_.string()};
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

Ran KivHome::kiv(const std::vector<std::string>& args, const std::vector<std::string>& extra) const {
  return run_program(KIV_BINARY, args, env(extra));
}

std::string KivHome::read(std::string_view file) const {
  return service::test::read_file(home_ / file);
}

mode_t file_mode(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

std::string masked(const std::string& text, const std::string& pattern, const std::string& with) {
  return std::regex_replace(text, std::regex(pattern), with);
}

std::string masked_ids(const std::string& text) {
  std::string out = masked(text, "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", "<id>");
  out = masked(out, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|\+00:00))", "<time>");
  out = masked(out, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? UTC)", "<utc>");
  return masked(out, "sha256:[0-9a-f]{32}", "<fp>");
}

}  // namespace kiv::cli::test

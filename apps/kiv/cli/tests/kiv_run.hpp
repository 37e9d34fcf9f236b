#pragma once
// The real kiv run on a home of the test's own. The child's whole environment is HOME and KIV_HOME
// and what a call adds: nothing of the parent's (no KIV_SERVER, no HOSTNAME).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::cli::test {

namespace fs = std::filesystem;

class KivHome {
 public:
  KivHome();
  KivHome(const KivHome&) = delete;
  KivHome& operator=(const KivHome&) = delete;

  // The home directory (not created until a command writes into it).
  const fs::path& home() const { return home_; }
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const;
  Ran kiv(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) const;

  bool has(std::string_view file) const { return fs::exists(home_ / file); }
  std::string read(std::string_view file) const;

 private:
  testing::TempDir dir_;
  fs::path home_;
};

// Writes an enrolled identity (a fresh key, the name "laptop", `device_id`, `server`) and a session
// for `server` with `token` that expires in 2100 into the home, without asking any centre.
void enrolled_home(const KivHome& h, const std::string& server, const std::string& token,
                   std::string_view device_id);

// `text` with every match of `pattern` (ECMAScript) replaced by `with`, for goldens around ids and times.
std::string masked(const std::string& text, const std::string& pattern, const std::string& with);

// Masks UUIDs as <id>, RFC 3339 times as <time>, full UTC times as <utc> and fingerprints as <fp>.
std::string masked_ids(const std::string& text);

}  // namespace kiv::cli::test

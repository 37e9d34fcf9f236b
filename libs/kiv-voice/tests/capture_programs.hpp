#pragma once
// What the tests see of the capture programs they start (kiv_pcm_writer notes its process id in the
// file named by its pid_file argument).

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kiv::voice::test {

// Gone, or only a zombie waiting for whoever reaps it now: either way it holds no microphone.
inline bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// The ids noted in a pid file, in the order the programs started.
inline std::vector<pid_t> read_pids(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<pid_t> pids;
  for (pid_t p; in >> p;) pids.push_back(p);
  return pids;
}

}  // namespace kiv::voice::test

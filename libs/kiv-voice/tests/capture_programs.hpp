#pragma once
// The capture programs the tests start: kiv_pcm_writer notes its process id in the file named by its
// pid_file argument.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kiv::voice::test {

// The ids noted in a pid file, in the order the programs started.
inline std::vector<pid_t> read_pids(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<pid_t> pids;
  for (pid_t p; in >> p;) pids.push_back(p);
  return pids;
}

// The steady clock's milliseconds at each start the writers noted in `file` (start_file=), in order.
inline std::vector<std::int64_t> read_start_times(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::int64_t> times;
  for (std::int64_t t; in >> t;) times.push_back(t);
  return times;
}

}  // namespace kiv::voice::test

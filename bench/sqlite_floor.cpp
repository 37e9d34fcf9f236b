// The SQLite floor of catch-up on its own: single-row commits in WAL with synchronous=FULL and =NORMAL.
//   build/bench/sqlite_floor [rows]        (default 20000)

#include "sqlite_floor.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 20000;
  const auto file = std::filesystem::temp_directory_path() / "kiv-sqlite-floor.sqlite";
  for (const char* mode : {"FULL", "NORMAL"}) {
    std::printf("single-row commits in WAL, synchronous=%s: %.0f rows/s\n", mode,
                kiv::bench::sqlite_commit_floor(file, rows, mode));
  }
  return 0;
}

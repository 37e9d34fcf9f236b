/*
 * Writes through the C streams and ends the process. end_process flushes the C and C++ streams by
 * hand, because std::_Exit runs no destructors or exit handlers and need not flush buffered
 * output.
 */
#include "cli/process_end.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace kiv::cli {

void write_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}
void write_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void flush_output() {
  std::fflush(stdout);
}

void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace kiv::cli

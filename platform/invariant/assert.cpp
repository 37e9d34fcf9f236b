/*
 * Reports a broken invariant on standard error, flushing because abort() need not, then aborts.
 */
#include "invariant/assert.hpp"

#include <cstdio>
#include <cstdlib>

namespace kiv::invariant {

void failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kiv::invariant

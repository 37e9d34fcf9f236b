/*
 * Setting either limit also stops glibc from adjusting its mmap threshold itself.
 */
#include "server/allocator.hpp"

#include <malloc.h>

namespace kiv::server {

void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

}  // namespace kiv::server

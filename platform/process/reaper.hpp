#pragma once
// Background reaping of children nobody waits for any more (internal to the process layer).

#include <sys/types.h>

namespace kiv::process::detail {

// Reaps `pid` on a background thread once it has ended; takes over `pidfd` (-1: none).
void reap_later(pid_t pid, int pidfd);

}  // namespace kiv::process::detail

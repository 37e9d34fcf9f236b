#pragma once
// How the centre's process keeps the memory it frees.

namespace kiv::server {

// Keeps freed memory for the next request instead of handing it back to the system after each one. A
// pull page, its rows and its reply take some hundreds of kilobytes on the thread that writes them;
// under the allocator's default limits each such block is mapped afresh, and its pages faulted in
// again, on every request. Blocks from 4 MiB up are still mapped on their own, and a thread's arena
// gives back what lies free above 32 MiB. Call once, before the threads start.
void keep_freed_memory();

}  // namespace kiv::server

#pragma once
// Racing threads: each gets ready on its own, then all go at the same moment.

#include <barrier>
#include <functional>
#include <thread>
#include <vector>

namespace kiv::testing {

// Calls body(i, start) for i in [0, n), each on a thread of its own, and returns when all have ended.
// Each body calls start() once after its own preparation (opening a connection, say); start() returns
// in every thread only when all of them have called it. A body must call start() exactly once.
template <class Body>
void race(int n, Body body) {
  std::barrier gate(n);
  const std::function<void()> start = [&gate] { gate.arrive_and_wait(); };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { body(i, start); });
  for (auto& t : threads) t.join();
}

}  // namespace kiv::testing

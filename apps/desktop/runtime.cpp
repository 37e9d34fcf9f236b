/*
 * Workers start only once the loop and its work guard exist, and the destructor stops the loop
 * before joining, so no worker leaves early for lack of tasks or blocks the join.
 */
#include "desktop/runtime.hpp"

#include <algorithm>
#include <system_error>

namespace kiv::desktop {

core::Result<std::unique_ptr<Runtime>> Runtime::start(unsigned threads) {
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  std::unique_ptr<Runtime> runtime(new Runtime());
  try {
    for (unsigned i = 0; i < threads; ++i)
      runtime->threads_.emplace_back([io = &runtime->io_] { io->run(); });
  } catch (const std::system_error& e) {
    // Dropping `runtime` here stops the loop and joins the workers that did start.
    return core::fail(core::Error(e.what()));
  }
  return runtime;
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

}  // namespace kiv::desktop

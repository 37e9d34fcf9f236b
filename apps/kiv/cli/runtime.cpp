/*
 * Builds the worker pool once, in a function-local static whose initialisation is thread-safe.
 * hardware_concurrency may return 0, so at least one thread is asked for, and a failed start ends
 * the process through runtime_failed.
 */
#include "cli/runtime.hpp"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <thread>

#include "cli/process_end.hpp"

namespace kiv::cli {

boost::asio::thread_pool& workers() {
  static boost::asio::thread_pool* pool = [] {
    try {
      const auto threads = std::max(1u, std::thread::hardware_concurrency());
      return new boost::asio::thread_pool(threads);  // never destroyed: the process ends with _Exit
    } catch (const std::exception& e) {
      runtime_failed(e.what());
    }
  }();
  return *pool;
}

void runtime_failed(std::string_view cause) {
  write_err(fmt::format("Failed building the Runtime: {}\n", cause));
  end_process(kRuntimeFailedStatus);
}

}  // namespace kiv::cli

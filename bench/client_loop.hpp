#pragma once
// The load side of a benchmark: an io_context of its own run by a few threads, on which many client
// coroutines run at once.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>
#include <vector>

namespace kiv::bench {

class ClientLoop {
 public:
  explicit ClientLoop(unsigned threads) : guard_(io_.get_executor()) {
    for (unsigned k = 0; k < (threads == 0 ? 1 : threads); ++k) threads_.emplace_back([this] { io_.run(); });
  }
  ~ClientLoop() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  ClientLoop(const ClientLoop&) = delete;
  ClientLoop& operator=(const ClientLoop&) = delete;

  boost::asio::io_context& io() { return io_; }

  // Starts `work` on the loop; its result comes through the future.
  template <class T>
  std::future<T> spawn(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(io_, std::move(work), boost::asio::use_future);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace kiv::bench

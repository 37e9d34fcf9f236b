/*
 * Worker threads take jobs from one mutex-guarded queue in posting order, each passing its own
 * slot to them. Stopping sets a flag under that mutex, wakes the threads and joins them. Once the
 * flag is set, posted jobs run on the caller's thread.
 */
#include "sqlite/workers.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kiv::sqlite {

namespace detail {

struct WorkerQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Workers::Job> jobs;
  bool closing = false;
  std::vector<std::thread> threads;

  void serve() {
    Workers::Slot slot;  // lives as long as the thread
    while (true) {
      Workers::Job job;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return closing || !jobs.empty(); });
        // Empty here means closing, so queued jobs are drained before a thread ends.
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job(slot);
    }
  }
};

}  // namespace detail

Workers::Workers(std::size_t threads) : queue_(std::make_unique<detail::WorkerQueue>()) {
  threads = std::max<std::size_t>(threads, 1);
  queue_->threads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) queue_->threads.emplace_back([q = queue_.get()] { q->serve(); });
}

Workers::~Workers() {
  stop();
}

void Workers::stop() {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->closing) return;
    queue_->closing = true;
  }
  queue_->ready.notify_all();
  // Joined without the mutex, which the threads need to finish the queue.
  for (auto& t : queue_->threads) t.join();
}

void Workers::post(Job job) {
  {
    std::unique_lock lock(queue_->mutex);
    if (queue_->closing) {
      // Released first, since the job may itself call post().
      lock.unlock();
      Slot own;
      job(own);
      return;
    }
    queue_->jobs.push_back(std::move(job));
  }
  queue_->ready.notify_one();
}

}  // namespace kiv::sqlite

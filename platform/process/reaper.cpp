#include "process/reaper.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kiv::process::detail {

namespace {

// One thread for the whole process, started with the first child handed over. It sleeps in poll()
// on the children's pidfds (and on an eventfd that announces new ones), or looks every 50 ms when
// a child has no pidfd.
class Reaper {
 public:
  void add(pid_t pid, int pidfd) {
    std::lock_guard lock(mutex_);
    entries_.push_back({pid, pidfd});
    if (!started_) {
      wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      started_ = true;
      std::thread([this] { loop(); }).detach();
    }
    std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
  }

 private:
  struct Entry {
    pid_t pid;
    int pidfd;
  };

  void loop() {
    std::vector<pollfd> fds;
    while (true) {
      bool blind = wake_ < 0;
      fds.clear();
      fds.push_back({wake_, POLLIN, 0});
      {
        std::lock_guard lock(mutex_);
        for (auto& e : entries_) {
          if (e.pidfd >= 0) {
            fds.push_back({e.pidfd, POLLIN, 0});
          } else {
            blind = true;
          }
        }
      }
      ::poll(fds.data(), fds.size(), blind ? 50 : -1);
      if (wake_ >= 0 && (fds[0].revents & POLLIN) != 0) {
        std::uint64_t count;
        (void)!::read(wake_, &count, sizeof count);
      }
      std::lock_guard lock(mutex_);
      std::erase_if(entries_, [](Entry& e) {
        pid_t r;
        do {
          r = ::waitpid(e.pid, nullptr, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0) return false;
        // Reaped, or not ours to reap any more (ECHILD).
        if (e.pidfd >= 0) ::close(e.pidfd);
        return true;
      });
    }
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
  int wake_ = -1;
  bool started_ = false;
};

Reaper& reaper() {
  // Never destroyed: its thread may still run while the process exits.
  static Reaper* instance = new Reaper;
  return *instance;
}

}  // namespace

void reap_later(pid_t pid, int pidfd) {
  reaper().add(pid, pidfd);
}

}  // namespace kiv::process::detail

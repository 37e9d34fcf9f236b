#include "pg/listener.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <pqxx/pqxx>
#include <thread>

#include "pg/connect.hpp"

namespace kiv::pg {

namespace {

using Clock = std::chrono::steady_clock;

class Receiver final : public pqxx::notification_receiver {
 public:
  Receiver(pqxx::connection& conn, const std::string& channel, std::vector<std::string>& heard)
      : notification_receiver(conn, channel), heard_(heard) {}
  void operator()(const std::string& payload, int) override { heard_.push_back(payload); }

 private:
  std::vector<std::string>& heard_;
};

// An open connection listening on the channel; the receiver goes before its connection.
struct Listening {
  std::unique_ptr<pqxx::connection> conn;
  std::unique_ptr<Receiver> receiver;
};

// Shuts a connection's socket down once a wait on its server outlasts the limit it was armed with, so
// that a server that no longer answers (a paused backend, a proxy that stopped forwarding, whose kernels
// still acknowledge what is sent) fails the blocked call as a lost connection. The socket is only shut
// down, never closed: its descriptor stays the connection's until the connection goes.
class Watchdog {
 public:
  Watchdog() : thread_([this] { run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Until the returned guard goes.
  class Armed {
   public:
    explicit Armed(Watchdog& dog) : dog_(dog) {}
    ~Armed() { dog_.disarm(); }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

   private:
    Watchdog& dog_;
  };
  [[nodiscard]] Armed arm(const pqxx::connection& conn, std::chrono::milliseconds limit) {
    {
      std::lock_guard lock(mutex_);
      fd_ = conn.sock();
      deadline_ = Clock::now() + limit;
    }
    changed_.notify_all();
    return Armed(*this);
  }

 private:
  // Once it returns, the socket is not touched again.
  void disarm() {
    std::lock_guard lock(mutex_);
    fd_ = -1;
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      if (fd_ < 0) {
        changed_.wait(lock);
        continue;
      }
      if (Clock::now() < deadline_) {
        changed_.wait_until(lock, deadline_);
        continue;
      }
      ::shutdown(fd_, SHUT_RDWR);
      fd_ = -1;
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int fd_ = -1;
  Clock::time_point deadline_{};
  bool quit_ = false;
  std::thread thread_;  // last: it uses the members above
};

// libpq's TCP keepalives on the listening connection, so that a peer gone from the network is noticed
// by the kernel within about a minute rather than the system's two hours; a Unix socket ignores them.
std::string with_keepalives(std::string url) {
  url = with_parameter(url, "keepalives", "1");
  url = with_parameter(url, "keepalives_idle", "30");
  url = with_parameter(url, "keepalives_interval", "10");
  url = with_parameter(url, "keepalives_count", "3");
  return with_parameter(url, "tcp_user_timeout", "60000");
}

Result<Listening> listen_on(const std::string& url, const std::string& channel,
                            const ListenerOptions& options, std::vector<std::string>& heard,
                            Watchdog& watchdog) {
  auto conn = open_connection(with_keepalives(url), options.connect_timeout);
  if (!conn) return std::unexpected(std::move(conn.error()));
  try {
    Listening out{std::move(*conn), nullptr};
    auto armed = watchdog.arm(*out.conn, options.answer_timeout);
    out.receiver = std::make_unique<Receiver>(*out.conn, channel, heard);
    // libpqxx lets a LISTEN that met a broken connection pass unseen: the server is asked.
    bool listening = false;
    {
      pqxx::nontransaction tx(*out.conn);
      if (!options.application_name.empty())
        tx.exec_params("SELECT set_config('application_name', $1, false)", options.application_name);
      auto rows = tx.exec_params("SELECT count(*) FROM pg_listening_channels() AS c WHERE c = $1", channel);
      listening = rows[0][0].as<long>() == 1;
    }
    if (!listening) return std::unexpected(Error{"the server does not listen on " + channel, {}, {}});
    return out;
  } catch (...) {
    return std::unexpected(current_exception_error());
  }
}

enum class Woke { Ready, Stopped, Timeout };

// Waits until `fd` (none when negative) is readable, the stop is signalled or `timeout` has passed.
Woke wait(int stop_fd, int fd, std::optional<std::chrono::milliseconds> timeout) {
  pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
  const auto until = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  for (;;) {
    int ms = -1;
    if (timeout) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      ms = static_cast<int>(std::max<long>(0, left));
    }
    const int ready = ::poll(fds, fd >= 0 ? 2 : 1, ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Woke::Timeout;
    return fds[0].revents != 0 ? Woke::Stopped : Woke::Ready;
  }
}

}  // namespace

struct Listener::State {
  std::string url;
  std::string channel;
  ListenerHandlers handlers;
  ListenerOptions options;
  std::vector<std::string> pending;  // filled by the receiver
  std::optional<Listening> current;
  int stop_fd = -1;
  Watchdog watchdog;
  std::thread thread;

  ~State() {
    current.reset();
    if (stop_fd >= 0) ::close(stop_fd);
  }

  void report(const Error& error, Clock::duration away) {
    if (!handlers.lost) return;
    try {
      handlers.lost(error, away);
    } catch (...) {
    }
  }

  // Hands on what is waiting and waits for more, until the stop (none) or the connection is lost. After
  // a quiet heartbeat interval the server is asked a cheap query, which must be answered in time.
  std::optional<Error> serve() {
    auto& conn = *current->conn;
    try {
      for (;;) {
        conn.get_notifs();
        if (!pending.empty()) {
          std::vector<std::string> batch;
          batch.swap(pending);
          if (handlers.heard) {
            auto armed = watchdog.arm(conn, options.handler_timeout);
            handlers.heard(batch, conn);
          }
          continue;
        }
        const int fd = conn.sock();
        if (fd < 0) return Error{"the listening connection has no socket", {}, {}};
        const auto woke = wait(stop_fd, fd, options.heartbeat_interval);
        if (woke == Woke::Stopped) return std::nullopt;
        if (woke == Woke::Timeout) heartbeat(conn);
      }
    } catch (...) {
      return current_exception_error();
    }
  }

  // Throws, as any query does, when the connection is gone or the answer does not come in time.
  void heartbeat(pqxx::connection& conn) {
    auto armed = watchdog.arm(conn, options.answer_timeout);
    pqxx::nontransaction tx(conn);
    tx.exec("SELECT 1");
  }

  void run_listening(bool again) {
    if (!handlers.listening) return;
    auto armed = watchdog.arm(*current->conn, options.handler_timeout);
    handlers.listening(*current->conn, again);
  }

  // Listening again after a loss; false at the stop.
  bool listen_again() {
    const auto lost_at = Clock::now();
    auto pause = options.first_retry;
    for (;;) {
      if (wait(stop_fd, -1, pause) == Woke::Stopped) return false;
      pending.clear();
      auto again = listen_on(url, channel, options, pending, watchdog);
      if (again) {
        current.emplace(std::move(*again));
        try {
          run_listening(true);
          return true;
        } catch (...) {
          current.reset();
          report(current_exception_error(), Clock::now() - lost_at);
        }
      } else {
        report(again.error(), Clock::now() - lost_at);
      }
      pause = std::min(pause * 2, options.last_retry);
    }
  }

  void run() {
    for (;;) {
      auto lost = serve();
      if (!lost) return;
      current.reset();
      report(*lost, Clock::duration::zero());
      if (!listen_again()) return;
    }
  }
};

Listener::Listener(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<Listener>> Listener::start(std::string url, std::string channel,
                                                  ListenerHandlers handlers, ListenerOptions options) {
  auto state = std::make_unique<State>();
  state->url = std::move(url);
  state->channel = std::move(channel);
  state->handlers = std::move(handlers);
  state->options = options;
  state->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (state->stop_fd < 0) return std::unexpected(Error{"could not make the listener's stop signal", {}, {}});
  auto first = listen_on(state->url, state->channel, state->options, state->pending, state->watchdog);
  if (!first) return std::unexpected(std::move(first.error()));
  state->current.emplace(std::move(*first));
  try {
    state->run_listening(false);
  } catch (...) {
    return std::unexpected(current_exception_error());
  }
  auto* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<Listener>(new Listener(std::move(state)));
}

Listener::~Listener() {
  const std::uint64_t one = 1;
  (void)!::write(state_->stop_fd, &one, sizeof one);
  state_->thread.join();
}

}  // namespace kiv::pg

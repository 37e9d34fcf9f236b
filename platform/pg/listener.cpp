#include "pg/listener.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

Result<Listening> listen_on(const std::string& url, const std::string& channel,
                            const ListenerOptions& options, std::vector<std::string>& heard) {
  auto conn = open_connection(url, options.connect_timeout);
  if (!conn) return std::unexpected(std::move(conn.error()));
  try {
    Listening out{std::move(*conn), nullptr};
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

  // Hands on what is waiting and waits for more, until the stop (none) or the connection is lost.
  std::optional<Error> serve() {
    auto& conn = *current->conn;
    try {
      for (;;) {
        conn.get_notifs();
        if (!pending.empty()) {
          std::vector<std::string> batch;
          batch.swap(pending);
          if (handlers.heard) handlers.heard(batch, conn);
          continue;
        }
        const int fd = conn.sock();
        if (fd < 0) return Error{"the listening connection has no socket", {}, {}};
        if (wait(stop_fd, fd, std::nullopt) == Woke::Stopped) return std::nullopt;
      }
    } catch (...) {
      return current_exception_error();
    }
  }

  // Listening again after a loss; false at the stop.
  bool listen_again() {
    const auto lost_at = Clock::now();
    auto pause = options.first_retry;
    for (;;) {
      if (wait(stop_fd, -1, pause) == Woke::Stopped) return false;
      pending.clear();
      auto again = listen_on(url, channel, options, pending);
      if (again) {
        current.emplace(std::move(*again));
        try {
          if (handlers.listening) handlers.listening(*current->conn, true);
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
  auto first = listen_on(state->url, state->channel, state->options, state->pending);
  if (!first) return std::unexpected(std::move(first.error()));
  state->current.emplace(std::move(*first));
  try {
    if (state->handlers.listening) state->handlers.listening(*state->current->conn, false);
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

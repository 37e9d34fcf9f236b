#include "http/kept_connections.hpp"

#include <poll.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <list>
#include <mutex>
#include <set>
#include <vector>

namespace kiv::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

class KeptConnections;

// Every io_context's kept connections, so that a TLS set-up that goes can close its own everywhere.
struct Registry {
  std::mutex mutex;
  std::set<KeptConnections*> services;
};

// Never destroyed: a client may outlive the statics.
Registry& registry() {
  static auto* all = new Registry;
  return *all;
}

// The io_context's own executor under `ex`'s strands, if it runs on one: a wait on it adds no work to
// the io_context's count beyond the wait's own.
std::optional<asio::io_context::executor_type> native_executor(const asio::any_io_executor& ex) {
  if (const auto* io = ex.target<asio::io_context::executor_type>()) return *io;
  if (const auto* s = ex.target<asio::strand<asio::io_context::executor_type>>())
    return s->get_inner_executor();
  if (const auto* s = ex.target<asio::strand<asio::any_io_executor>>())
    return native_executor(s->get_inner_executor());
  return std::nullopt;
}

bool quiet(Stream& stream) {
  auto& socket =
      std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); }, stream).socket();
  if (!socket.is_open()) return false;
  pollfd p{socket.native_handle(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// A service of each io_context that has kept a connection. Made after its sockets' own services, so
// shut down before them. Entries are closed outside the lock: closing takes no lock of ours.
class KeptConnections : public asio::execution_context::service {
 public:
  using key_type = KeptConnections;
  static inline asio::execution_context::id id;

  explicit KeptConnections(asio::execution_context& context) : service(context) {
    auto& all = registry();
    std::lock_guard lock(all.mutex);
    all.services.insert(this);
  }

  ~KeptConnections() override { leave_registry(); }

  void put(const asio::any_io_executor& executor, KeptEntry entry, std::size_t per_origin) {
    std::vector<KeptEntry> closing;
    std::lock_guard lock(mutex_);
    if (stopped_) {
      closing.push_back(std::move(entry));
      return;
    }
    expired(Clock::now(), closing);
    std::size_t held = 0;
    for (const auto& e : entries_) held += same(e, entry.share, entry.origin);
    for (auto at = entries_.begin(); held >= per_origin && at != entries_.end();) {
      if (!same(*at, entry.share, entry.origin)) {
        ++at;
        continue;
      }
      closing.push_back(std::move(*at));
      at = entries_.erase(at);
      --held;
    }
    const auto expires = entry.expires;
    entries_.push_back(std::move(entry));
    if (!timer_) {
      if (auto native = native_executor(executor)) {
        native_ = *native;
        timer_.emplace(*native);
      }
    }
    arm(expires);
  }

  std::optional<Stream> take(const TlsShare* share, const std::string& origin) {
    std::vector<KeptEntry> closing;
    std::lock_guard lock(mutex_);
    expired(Clock::now(), closing);
    for (auto at = entries_.end(); at != entries_.begin();) {
      --at;
      if (!same(*at, share, origin)) continue;
      KeptEntry e = std::move(*at);
      at = entries_.erase(at);
      if (quiet(e.stream)) return std::move(e.stream);
      closing.push_back(std::move(e));
    }
    return std::nullopt;
  }

  void drop(const TlsShare* share) {
    std::vector<KeptEntry> closing;
    std::lock_guard lock(mutex_);
    for (auto at = entries_.begin(); at != entries_.end();) {
      if (at->share != share) {
        ++at;
        continue;
      }
      closing.push_back(std::move(*at));
      at = entries_.erase(at);
    }
  }

 private:
  static bool same(const KeptEntry& e, const TlsShare* share, const std::string& origin) {
    return e.share == share && e.origin == origin;
  }

  // Moves the entries past their limit into `out`. Holds the lock.
  void expired(Clock::time_point now, std::vector<KeptEntry>& out) {
    for (auto at = entries_.begin(); at != entries_.end();) {
      if (at->expires > now) {
        ++at;
        continue;
      }
      out.push_back(std::move(*at));
      at = entries_.erase(at);
    }
  }

  // The timer for the earliest limit, unless one comes sooner already. Its wait holds no work, so an
  // io_context whose tasks have ended stops without waiting for it. Holds the lock.
  void arm(Clock::time_point when) {
    if (!timer_ || (armed_ && *armed_ <= when)) return;
    armed_ = when;
    timer_->expires_at(when);
    timer_->async_wait([this, generation = ++generation_](const boost::system::error_code&) {
      // Every handler run is counted off the io_context's work when it returns.
      native_->on_work_started();
      fire(generation);
    });
    native_->on_work_finished();
  }

  void fire(std::uint64_t generation) {
    std::vector<KeptEntry> closing;
    std::lock_guard lock(mutex_);
    if (stopped_ || generation != generation_) return;  // a later arm() replaced this wait
    armed_.reset();
    expired(Clock::now(), closing);
    if (entries_.empty()) return;
    auto first = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                   return a.expires < b.expires;
                 })->expires;
    arm(first);
  }

  void leave_registry() {
    auto& all = registry();
    std::lock_guard lock(all.mutex);
    all.services.erase(this);
  }

  void shutdown() override {
    leave_registry();
    std::list<KeptEntry> closing;
    std::optional<asio::steady_timer> timer;
    std::lock_guard lock(mutex_);
    stopped_ = true;
    closing.swap(entries_);
    timer.swap(timer_);  // its wait is dropped with the io_context's other handlers, never run
  }

  // The io_context's own executor, whose count of work the timer's wait leaves out; none: no timer,
  // and entries past their limit are closed when the set is next used.
  std::optional<asio::io_context::executor_type> native_;
  std::mutex mutex_;
  std::list<KeptEntry> entries_;  // oldest first
  std::optional<asio::steady_timer> timer_;
  std::optional<Clock::time_point> armed_;
  std::uint64_t generation_ = 0;
  bool stopped_ = false;
};

}  // namespace

void keep_connection(const asio::any_io_executor& executor, KeptEntry entry, std::size_t per_origin) {
  asio::use_service<KeptConnections>(asio::query(executor, asio::execution::context))
      .put(executor, std::move(entry), per_origin);
}

std::optional<Stream> take_kept_connection(asio::execution_context& context, const TlsShare* share,
                                           const std::string& origin) {
  if (!asio::has_service<KeptConnections>(context)) return std::nullopt;
  return asio::use_service<KeptConnections>(context).take(share, origin);
}

void drop_kept_connections(const TlsShare* share) {
  auto& all = registry();
  std::lock_guard lock(all.mutex);
  for (auto* service : all.services) service->drop(share);
}

}  // namespace kiv::http::detail

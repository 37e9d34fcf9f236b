#include "http/kept_connections.hpp"

#include <poll.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>

namespace kiv::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

class KeptConnections;

struct Kept {
  KeptConnections* home = nullptr;  // the io_context's set it was kept on, the only one that takes it
  KeptEntry entry;
};

// The connections kept on every io_context, under one lock, so that a TLS set-up that goes closes its
// own everywhere. An entry is closed outside the lock, by whichever thread let it go (nothing waits on
// a kept connection); an io_context's shutdown waits for the closes of its entries under way on other
// threads.
struct Store {
  std::mutex mutex;
  std::condition_variable closed;  // a batch of closes has ended
  std::list<Kept> entries;         // oldest first
};

// Never destroyed: a client may outlive the statics.
Store& store() {
  static auto* all = new Store;
  return *all;
}

// The entries a call lets go, closed when it ends, after the store's lock. Declare it before the lock.
class Closing {
 public:
  Closing() = default;
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;
  ~Closing();

  // Holds the store's lock.
  void add(Kept kept);
  // Takes the entries `pick` chooses out of the store. Holds the store's lock.
  template <class Pick>
  void take_if(Store& s, Pick pick) {
    for (auto at = s.entries.begin(); at != s.entries.end();) {
      if (!pick(*at)) {
        ++at;
        continue;
      }
      add(std::move(*at));
      at = s.entries.erase(at);
    }
  }

 private:
  std::vector<Kept> kept_;
};

bool same(const KeptEntry& e, const TlsShare* share, const std::string& origin) {
  return e.share == share && e.origin == origin;
}

// Moves the entries of `home` past their limit into `out`. Holds the store's lock.
void take_expired(Store& s, const KeptConnections* home, Clock::time_point now, Closing& out) {
  out.take_if(s, [&](const Kept& k) { return k.home == home && k.entry.expires <= now; });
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

// A service of each io_context that has kept a connection: its timer for the idle limit, and its
// entries' end with the io_context. Made after its sockets' own services, so shut down before them.
class KeptConnections : public asio::execution_context::service {
 public:
  using key_type = KeptConnections;
  static inline asio::execution_context::id id;

  explicit KeptConnections(asio::execution_context& context) : service(context) {}

  void put(const asio::any_io_executor& executor, KeptEntry entry, std::size_t per_origin) {
    Closing closing;
    auto& s = store();
    std::lock_guard lock(s.mutex);
    if (stopped_) {
      closing.add(Kept{this, std::move(entry)});
      return;
    }
    take_expired(s, this, Clock::now(), closing);
    std::size_t held = 0;
    for (const auto& k : s.entries) held += k.home == this && same(k.entry, entry.share, entry.origin);
    // The oldest beyond the limit go.
    closing.take_if(s, [&](const Kept& k) {
      bool over = held >= per_origin && k.home == this && same(k.entry, entry.share, entry.origin);
      held -= over;
      return over;
    });
    if (per_origin == 0) {
      closing.add(Kept{this, std::move(entry)});
      return;
    }
    const auto expires = entry.expires;
    s.entries.push_back(Kept{this, std::move(entry)});
    if (!timer_) {
      if (auto native = native_executor(executor)) {
        native_ = *native;
        timer_.emplace(*native);
      }
    }
    arm(expires);
  }

  std::optional<Stream> take(const TlsShare* share, const std::string& origin) {
    Closing closing;
    auto& s = store();
    std::lock_guard lock(s.mutex);
    take_expired(s, this, Clock::now(), closing);
    for (auto at = s.entries.end(); at != s.entries.begin();) {
      --at;
      if (at->home != this || !same(at->entry, share, origin)) continue;
      Kept k = std::move(*at);
      at = s.entries.erase(at);
      if (quiet(k.entry.stream)) return std::move(k.entry.stream);
      closing.add(std::move(k));
    }
    return std::nullopt;
  }

 private:
  // The timer for `when`, unless it is set for sooner already. Its wait holds no work, so an
  // io_context whose tasks have ended stops without waiting for it. Holds the store's lock.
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
    Closing closing;
    auto& s = store();
    std::lock_guard lock(s.mutex);
    if (stopped_ || generation != generation_) return;  // a later arm() replaced this wait
    armed_.reset();
    take_expired(s, this, Clock::now(), closing);
    std::optional<Clock::time_point> next;
    for (const auto& k : s.entries) {
      if (k.home == this && (!next || k.entry.expires < *next)) next = k.entry.expires;
    }
    if (next) arm(*next);
  }

  void shutdown() override {
    std::list<Kept> own;  // closed here, after the lock
    std::optional<asio::steady_timer> timer;
    auto& s = store();
    std::unique_lock lock(s.mutex);
    stopped_ = true;
    for (auto at = s.entries.begin(); at != s.entries.end();) {
      auto next = std::next(at);
      if (at->home == this) own.splice(own.end(), s.entries, at);
      at = next;
    }
    timer.swap(timer_);  // its wait is dropped with the io_context's other handlers, never run
    s.closed.wait(lock, [&] { return closing_ == 0; });
  }

  friend class Closing;

  // The io_context's own executor, whose count of work the timer's wait leaves out; none: no timer,
  // and entries past their limit are closed when the store is next used.
  std::optional<asio::io_context::executor_type> native_;
  std::optional<asio::steady_timer> timer_;
  std::optional<Clock::time_point> armed_;
  std::uint64_t generation_ = 0;
  std::size_t closing_ = 0;  // entries of this io_context being closed outside the lock
  bool stopped_ = false;
};

void Closing::add(Kept kept) {
  ++kept.home->closing_;
  kept_.push_back(std::move(kept));
}

Closing::~Closing() {
  if (kept_.empty()) return;
  std::vector<KeptConnections*> homes;
  for (auto& k : kept_) homes.push_back(k.home);
  kept_.clear();
  auto& s = store();
  {
    std::lock_guard lock(s.mutex);
    for (auto* home : homes) --home->closing_;
  }
  s.closed.notify_all();
}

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
  Closing closing;
  auto& s = store();
  std::lock_guard lock(s.mutex);
  closing.take_if(s, [&](const Kept& k) { return k.entry.share == share; });
}

}  // namespace kiv::http::detail

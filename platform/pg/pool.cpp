#include "pg/pool.hpp"

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <pqxx/pqxx>
#include <utility>
#include <vector>

namespace kiv::pg {

using Clock = std::chrono::steady_clock;

namespace detail {

struct Slot {
  std::unique_ptr<pqxx::connection> conn;
  Clock::time_point created;
  Clock::time_point last_used;
};

struct PoolState {
  std::string url;
  PoolOptions options;
  std::mutex mutex;
  std::condition_variable returned;
  std::vector<Slot*> idle;  // most recently used last
  std::size_t size = 0;     // open, borrowed or being opened

  ~PoolState() {
    for (Slot* s : idle) delete s;
  }
};

}  // namespace detail

namespace {

using detail::PoolState;
using detail::Slot;

// libpq waits at least 2 seconds for a connection; the acquire time-out bounds it from above.
std::string with_connect_timeout(const std::string& url, std::chrono::milliseconds timeout) {
  if (url.find("connect_timeout") != std::string::npos) return url;
  auto seconds = std::max<std::int64_t>(2, (timeout.count() + 999) / 1000);
  bool is_uri = url.starts_with("postgres://") || url.starts_with("postgresql://");
  if (!is_uri) return url + (url.empty() ? "" : " ") + "connect_timeout=" + std::to_string(seconds);
  if (url.find('#') != std::string::npos) return url;
  return url + (url.find('?') == std::string::npos ? "?" : "&") +
         "connect_timeout=" + std::to_string(seconds);
}

Result<std::unique_ptr<pqxx::connection>> connect(const PoolState& state) {
  try {
    auto conn =
        std::make_unique<pqxx::connection>(with_connect_timeout(state.url, state.options.acquire_timeout));
    // A connection that broke must not come back silently as a new session: session state such as
    // advisory locks would be lost without notice. The pool replaces broken connections instead.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    conn->inhibit_reactivation(true);
#pragma GCC diagnostic pop
    return conn;
  } catch (...) {
    return std::unexpected(current_exception_error());
  }
}

bool expired(const PoolOptions& options, const Slot& slot, Clock::time_point now) {
  if (options.max_lifetime.count() > 0 && now - slot.created >= options.max_lifetime) return true;
  if (options.idle_timeout.count() > 0 && now - slot.last_used >= options.idle_timeout) return true;
  return false;
}

// Whether the server has written nothing to an idle connection, seen without a round trip. It writes to
// one unasked only when it ends the session (a shutdown, a terminated backend: the message, then the
// end of the stream) or for a notice; such a connection is probed.
bool quiet(pqxx::connection& conn) {
  pollfd p{conn.sock(), POLLIN, 0};
  if (p.fd < 0) return false;
  return ::poll(&p, 1, 0) == 0;
}

bool healthy(pqxx::connection& conn) {
  if (!conn.is_open()) return false;
  if (quiet(conn)) return true;
  try {
    pqxx::nontransaction probe(conn);
    probe.exec("SELECT 1");
    return true;
  } catch (...) {
    return false;
  }
}

std::size_t max_size(const PoolOptions& options) {
  return std::max<std::size_t>(1, options.max_connections);
}

}  // namespace

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : state_(std::move(other.state_)),
      slot_(std::exchange(other.slot_, nullptr)),
      discard_(std::exchange(other.discard_, false)) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    slot_ = std::exchange(other.slot_, nullptr);
    discard_ = std::exchange(other.discard_, false);
  }
  return *this;
}

PooledConnection::~PooledConnection() {
  release();
}

pqxx::connection& PooledConnection::get() const {
  return *slot_->conn;
}

void PooledConnection::discard() {
  discard_ = true;
}

void PooledConnection::release() {
  if (slot_ == nullptr) return;
  Slot* slot = std::exchange(slot_, nullptr);
  auto now = Clock::now();
  bool keep = !discard_ && slot->conn->is_open() && !expired(state_->options, *slot, now);
  slot->last_used = now;
  {
    std::lock_guard lock(state_->mutex);
    if (keep) {
      state_->idle.push_back(slot);
    } else {
      --state_->size;
    }
  }
  state_->returned.notify_one();
  if (!keep) delete slot;  // closing may take a round trip: outside the lock
  state_.reset();
}

Result<Pool> Pool::open(std::string url, PoolOptions options) {
  auto state = std::make_shared<PoolState>();
  state->url = std::move(url);
  state->options = options;
  Pool pool(std::move(state));
  auto first = pool.acquire();
  if (!first) return std::unexpected(std::move(first.error()));
  return pool;  // the first connection goes back to the idle list here
}

Result<PooledConnection> Pool::acquire() {
  return acquire_until(Clock::now() + state_->options.acquire_timeout);
}

Result<PooledConnection> Pool::acquire_until(Clock::time_point deadline) {
  PoolState& st = *state_;
  // The connection this thread had last, taken again while it is idle: a thread and a server process
  // that keep working together stay on their processors instead of each waking a process that ran
  // elsewhere. Only compared, never followed, unless it is in the idle list.
  thread_local const PoolState* last_pool = nullptr;
  thread_local const Slot* last_slot = nullptr;
  std::unique_lock lock(st.mutex);
  for (;;) {
    if (!st.idle.empty()) {
      auto at = st.idle.end() - 1;
      if (last_pool == &st && *at != last_slot) {
        auto mine = std::find(st.idle.begin(), st.idle.end(), last_slot);
        if (mine != st.idle.end()) at = mine;
      }
      Slot* slot = *at;
      st.idle.erase(at);
      lock.unlock();
      if (!expired(st.options, *slot, Clock::now()) &&
          (!st.options.test_before_acquire || healthy(*slot->conn))) {
        last_pool = &st;
        last_slot = slot;
        return PooledConnection(state_, slot);
      }
      delete slot;
      lock.lock();
      --st.size;
      continue;
    }
    if (st.size < max_size(st.options)) {
      ++st.size;
      lock.unlock();
      auto conn = connect(st);
      if (!conn) {
        lock.lock();
        --st.size;
        lock.unlock();
        st.returned.notify_one();
        return std::unexpected(std::move(conn.error()));
      }
      auto now = Clock::now();
      return PooledConnection(state_, new Slot{std::move(*conn), now, now});
    }
    if (st.returned.wait_until(lock, deadline) == std::cv_status::timeout && st.idle.empty() &&
        st.size >= max_size(st.options)) {
      return std::unexpected(Error{"timed out waiting for a database connection", {}, {}});
    }
  }
}

const PoolOptions& Pool::options() const {
  return state_->options;
}

PoolStats Pool::stats() const {
  std::lock_guard lock(state_->mutex);
  return PoolStats{state_->size, state_->idle.size(), max_size(state_->options)};
}

}  // namespace kiv::pg

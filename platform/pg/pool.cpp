#include "pg/pool.hpp"

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pqxx/pqxx>
#include <utility>
#include <vector>

#include "pg/connect.hpp"

namespace kiv::pg {

using Clock = std::chrono::steady_clock;

namespace detail {

struct Slot {
  std::unique_ptr<pqxx::connection> conn;
  Clock::time_point created;
  Clock::time_point last_used;
  std::vector<std::string> prepared;  // statement names noted by their callers
};

// A thread or a coroutine waiting for a connection; what it is handed is set under the pool's lock.
struct Waiter {
  Slot* given = nullptr;
  bool place = false;  // a place for a new connection, already counted in the pool's size
  bool served() const { return given != nullptr || place; }
  std::condition_variable woken;         // a waiting thread's
  std::move_only_function<void()> wake;  // a coroutine's; empty for a thread
};

struct PoolState {
  std::string url;
  PoolOptions options;
  std::mutex mutex;
  std::vector<Slot*> idle;                    // most recently used last; empty while anyone waits
  std::deque<std::shared_ptr<Waiter>> queue;  // first come, first served
  std::size_t size = 0;                       // open, borrowed or being opened

  ~PoolState() {
    for (Slot* s : idle) delete s;
  }
};

}  // namespace detail

namespace {

using detail::PoolState;
using detail::Slot;
using detail::Waiter;

bool expired(const PoolOptions& options, const Slot& slot, Clock::time_point now) {
  return (options.max_lifetime.count() > 0 && now - slot.created >= options.max_lifetime) ||
         (options.idle_timeout.count() > 0 && now - slot.last_used >= options.idle_timeout);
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

// Under the lock: the first waiter, taken from the queue, or none.
std::shared_ptr<Waiter> next_waiter(PoolState& st) {
  if (st.queue.empty()) return nullptr;
  auto w = std::move(st.queue.front());
  st.queue.pop_front();
  return w;
}

// Outside the lock: tells a served waiter.
void wake(Waiter& w) {
  w.wake ? w.wake() : w.woken.notify_one();
}

// Under the lock: a place for a connection is free again (one closed, or not opened); the first waiter
// takes it, else the pool shrinks. Returns the waiter to wake.
std::shared_ptr<Waiter> free_place(PoolState& st) {
  auto w = next_waiter(st);
  if (w) {
    w->place = true;
  } else {
    --st.size;
  }
  return w;
}

void withdraw(PoolState& st, const std::shared_ptr<Waiter>& w) {
  auto at = std::find(st.queue.begin(), st.queue.end(), w);
  if (at != st.queue.end()) st.queue.erase(at);
}

}  // namespace

PooledConnection::PooledConnection(PooledConnection&& other) noexcept {
  *this = std::move(other);
}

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

bool PooledConnection::prepared(std::string_view name) const {
  const auto& names = slot_->prepared;
  return std::find(names.begin(), names.end(), name) != names.end();
}

void PooledConnection::note_prepared(std::string name) {
  if (!prepared(name)) slot_->prepared.push_back(std::move(name));
}

void PooledConnection::release() {
  if (slot_ == nullptr) return;
  Slot* slot = std::exchange(slot_, nullptr);
  auto now = Clock::now();
  bool keep = !discard_ && slot->conn->is_open() && !expired(state_->options, *slot, now);
  slot->last_used = now;
  std::shared_ptr<Waiter> served;
  {
    std::lock_guard lock(state_->mutex);
    if (keep) {
      served = next_waiter(*state_);
      if (served) {
        served->given = slot;
      } else {
        state_->idle.push_back(slot);
      }
    } else {
      served = free_place(*state_);
    }
  }
  if (served) wake(*served);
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

namespace {

// The connection a thread had last: taken again while it is idle, so a thread and a server process that
// keep working together stay on their processors instead of each waking a process that ran elsewhere.
// Only compared, never followed, unless it is in the idle list.
thread_local const PoolState* last_pool = nullptr;
thread_local const Slot* last_slot = nullptr;

// Under the lock, with an idle connection: takes this thread's last one if idle, else the most recently
// returned.
Slot* take_idle(PoolState& st) {
  auto at = st.idle.end() - 1;
  if (last_pool == &st && *at != last_slot) {
    auto mine = std::find(st.idle.begin(), st.idle.end(), last_slot);
    if (mine != st.idle.end()) at = mine;
  }
  Slot* slot = *at;
  st.idle.erase(at);
  return slot;
}

// Outside the lock: whether an idle connection taken may be handed out; else it is closed and its place
// freed (the waiter to wake, if any, in `served`).
bool usable(PoolState& st, Slot* slot, std::shared_ptr<Waiter>& served) {
  if (!expired(st.options, *slot, Clock::now()) &&
      (!st.options.test_before_acquire || healthy(*slot->conn))) {
    last_pool = &st;
    last_slot = slot;
    return true;
  }
  delete slot;
  std::lock_guard lock(st.mutex);
  served = free_place(st);
  return false;
}

// With the lock held: an idle connection that may be handed out, or none once none is idle (the lock
// held again then).
Slot* take_usable(PoolState& st, std::unique_lock<std::mutex>& lock) {
  while (!st.idle.empty()) {
    Slot* slot = take_idle(st);
    lock.unlock();
    std::shared_ptr<Waiter> served;
    if (usable(st, slot, served)) return slot;
    if (served) wake(*served);
    lock.lock();
  }
  return nullptr;
}

}  // namespace

Result<PooledConnection> Pool::open_placed() {
  PoolState& st = *state_;
  auto conn = open_connection(st.url, st.options.acquire_timeout);
  if (!conn) {
    std::shared_ptr<Waiter> served;
    {
      std::lock_guard lock(st.mutex);
      served = free_place(st);
    }
    if (served) wake(*served);
    return std::unexpected(std::move(conn.error()));
  }
  auto now = Clock::now();
  return PooledConnection(state_, new Slot{std::move(*conn), now, now, {}});
}

Result<PooledConnection> Pool::acquire_until(Clock::time_point deadline) {
  PoolState& st = *state_;
  std::unique_lock lock(st.mutex);
  if (Slot* slot = take_usable(st, lock)) return PooledConnection(state_, slot);
  if (st.size < max_size(st.options)) {
    ++st.size;
    lock.unlock();
    return open_placed();
  }
  auto me = std::make_shared<Waiter>();
  st.queue.push_back(me);
  if (!me->woken.wait_until(lock, deadline, [&] { return me->served(); })) {
    withdraw(st, me);
    return std::unexpected(Error{"timed out waiting for a database connection", {}, {}});
  }
  lock.unlock();
  if (me->given) return PooledConnection(state_, me->given);
  return open_placed();
}

Pool::Offer Pool::offer(std::move_only_function<void()> wake_turn) {
  PoolState& st = *state_;
  std::unique_lock lock(st.mutex);
  if (Slot* slot = take_usable(st, lock)) return Offer{PooledConnection(state_, slot), false, nullptr};
  if (st.size < max_size(st.options)) {
    ++st.size;
    return Offer{std::nullopt, true, nullptr};
  }
  auto turn = std::make_shared<Waiter>();
  turn->wake = std::move(wake_turn);
  st.queue.push_back(turn);
  return Offer{std::nullopt, false, std::move(turn)};
}

Pool::Offer Pool::settle(const std::shared_ptr<Waiter>& turn) {
  std::lock_guard lock(state_->mutex);
  if (turn->given)
    return Offer{PooledConnection(state_, std::exchange(turn->given, nullptr)), false, nullptr};
  if (turn->place) return Offer{std::nullopt, std::exchange(turn->place, false), nullptr};
  withdraw(*state_, turn);
  return Offer{};
}

void Pool::withdraw_turns() {
  std::vector<std::shared_ptr<Waiter>> turns;
  {
    std::lock_guard lock(state_->mutex);
    // The threads keep their order in the queue; the turns leave it.
    auto& queue = state_->queue;
    auto threads_end =
        std::stable_partition(queue.begin(), queue.end(), [](const auto& w) { return !w->wake; });
    turns.assign(std::make_move_iterator(threads_end), std::make_move_iterator(queue.end()));
    queue.erase(threads_end, queue.end());
  }
  for (auto& turn : turns) wake(*turn);
}

const PoolOptions& Pool::options() const {
  return state_->options;
}

PoolStats Pool::stats() const {
  std::lock_guard lock(state_->mutex);
  return PoolStats{state_->size, state_->idle.size(), max_size(state_->options), state_->queue.size()};
}

}  // namespace kiv::pg

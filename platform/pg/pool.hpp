#pragma once
// A pool of PostgreSQL connections. Pool is a cheap handle: copies share one pool, which lives
// as long as a handle or a borrowed connection does. Safe to use from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pg/error.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::pg {

namespace detail {
struct PoolState;
struct Slot;
struct Waiter;
}  // namespace detail

struct PoolOptions {
  std::uint32_t max_connections = 10;                 // 0 counts as 1
  std::chrono::milliseconds acquire_timeout{10'000};  // also bounds opening a connection
  std::chrono::milliseconds idle_timeout{600'000};  // an idle connection older than this is closed; 0: never
  std::chrono::milliseconds max_lifetime{1'800'000};  // a connection older than this is closed; 0: never
  bool test_before_acquire =
      true;  // an idle connection is checked before use (a round trip when the server wrote to it)
};

struct PoolStats {
  std::size_t size = 0;  // connections open or being opened
  std::size_t idle = 0;
  std::size_t max = 0;
  std::size_t waiting = 0;  // threads and turns in the queue
};

// A borrowed connection; it goes back to the pool when dropped. A connection that broke, or that
// was discarded, is closed instead and the pool opens a new one when needed.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&& other) noexcept;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  pqxx::connection& get() const;
  pqxx::connection& operator*() const { return get(); }
  pqxx::connection* operator->() const { return &get(); }

  // Closes the connection instead of returning it (for one left in an unknown session state).
  void discard();

  // Whether `name` was noted as prepared on this connection (note_prepared), for callers that must know
  // without a round trip; the note lasts as long as the connection.
  bool prepared(std::string_view name) const;
  void note_prepared(std::string name);

 private:
  friend class Pool;
  PooledConnection(std::shared_ptr<detail::PoolState> state, detail::Slot* slot)
      : state_(std::move(state)), slot_(slot) {}
  void release();

  std::shared_ptr<detail::PoolState> state_;
  detail::Slot* slot_ = nullptr;
  bool discard_ = false;
};

class Pool {
 public:
  // Opens the pool and makes one connection, which stays idle in it: a bad URL, a refused
  // connection or failed authentication fails here. The URL is never put into an error.
  static Result<Pool> open(std::string url, PoolOptions options = {});

  // Takes an idle connection, opens a new one below the limit, or waits for one to come back,
  // at most for the acquire time-out.
  Result<PooledConnection> acquire();
  Result<PooledConnection> acquire_until(std::chrono::steady_clock::time_point deadline);

  // For a caller that may not block (a coroutine): an idle connection at once; else, below the limit, a
  // place counted for a new connection, which open_placed() then opens on a thread that may block; else a
  // turn in the queue, in order with the threads waiting in acquire_until. The connection or place is
  // handed to the turn when one comes back, and `wake` is called then, outside the pool's lock, from
  // the thread that gave it back; settle() reads what the turn got. Waiting threads and turns are served
  // first come, first served.
  struct Offer {
    std::optional<PooledConnection> connection;
    bool place = false;
    std::shared_ptr<detail::Waiter> turn;
  };
  Offer offer(std::move_only_function<void()> wake);
  // What a woken turn got; a turn not yet served is withdrawn from the queue and gets nothing (its
  // deadline passed), and `wake` is then never called.
  Offer settle(const std::shared_ptr<detail::Waiter>& turn);
  // Opens a connection in a place given by offer() or settle(); a failure gives the place back.
  Result<PooledConnection> open_placed();
  // Takes every turn out of the queue unserved and wakes it (settle() then gives it nothing): for an
  // executor that stops while coroutines wait.
  void withdraw_turns();

  const PoolOptions& options() const;
  PoolStats stats() const;

 private:
  explicit Pool(std::shared_ptr<detail::PoolState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::PoolState> state_;
};

}  // namespace kiv::pg

#pragma once
// The service's replica work, off the event threads: three lanes of worker threads, each thread with a
// long-lived connection of its own to kiv.sqlite (opened on first use, and again when the file at the
// path was removed or replaced).
//
//   read     several threads for the reads of the routes; readers never wait behind a writer (WAL)
//   write    one thread for the service's own writes, each committed with a full flush
//   centre   one thread that applies the centre's events, a pull page or events frame per transaction
//            with its cursor and clock; it commits without waiting for the disk (synchronous=NORMAL): a
//            tail lost on power failure takes its cursor with it and is pulled again, and the next
//            full-flush commit of another lane makes it durable too; its log is checkpointed on a thread
//            of its own (replica/centre_events_db.hpp)
//
// Writers on different lanes, and the command line on the same file, are serialised by SQLite.
//
// One command of the command line runs every lane on one thread with one connection instead: the centre
// lane's, which commits the centre's events as that lane does and everything else with a full flush.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <type_traits>

#include "kiv-core/error.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/log_checkpoints.hpp"
#include "sqlite/workers.hpp"

namespace kiv::local {

enum class ReplicaLane { read, write, centre };

namespace detail {
template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};
}  // namespace detail

class ReplicaWorkers {
 public:
  // Readers: one per processor, at least 4 and at most 8, so that searches on several connections at
  // once do not queue behind each other.
  static std::size_t default_readers();

  explicit ReplicaWorkers(std::filesystem::path db_path, std::size_t readers = default_readers());
  struct OneConnection {};
  ReplicaWorkers(std::filesystem::path db_path, OneConnection);

  const std::filesystem::path& db_path() const { return path_; }

  // Runs fn(sqlite::Connection&) on the lane and gives what it returns, a std::expected whose error
  // is core::Error or has `from_error(const core::Error&)`. A connection that cannot be opened
  // fails the run with the replica's open error. What fn throws fails the run with its text, is logged,
  // and closes the connection it ran on (nothing it left open goes on into the next run).
  template <class Fn>
  boost::asio::awaitable<std::invoke_result_t<Fn&, sqlite::Connection&>> run(ReplicaLane lane, Fn fn) {
    co_return co_await lane_workers(lane).run(
        [&](sqlite::Workers::Slot& slot) { return on_connection(slot, lane, fn); });
  }

  // A read on the read lane whose runs callers asking at about the same time share
  // (sqlite::SharedJob); fn as for run(). The ReplicaWorkers must outlive the job.
  template <class Fn>
  auto shared_read(Fn fn) {
    using Out = std::invoke_result_t<Fn&, sqlite::Connection&>;
    return std::make_shared<sqlite::SharedJob<Out>>(
        read_, [this, fn = std::move(fn)](sqlite::Workers::Slot& slot) mutable {
          return on_connection(slot, ReplicaLane::read, fn);
        });
  }

  // Finishes the work handed in and closes the connections; call it before the runtime goes away.
  void stop();

  // The catch-ups of this process applying with the bulk indexes set aside (replica/bulk_indexes.hpp):
  // only a pull that ends while none is left builds them again.
  std::atomic<int>& bulk_catch_ups() { return bulk_catch_ups_; }

 private:
  template <class Fn>
  std::invoke_result_t<Fn&, sqlite::Connection&> on_connection(sqlite::Workers::Slot& slot, ReplicaLane lane,
                                                               Fn& fn) const {
    using Out = std::invoke_result_t<Fn&, sqlite::Connection&>;
    static_assert(detail::is_expected<Out>::value, "replica work returns a std::expected");
    using E = typename Out::error_type;
    auto failed = [](core::Error error) -> Out {
      if constexpr (std::is_same_v<E, core::Error>)
        return std::unexpected(std::move(error));
      else
        return std::unexpected(E::from_error(error));
    };
    try {
      if (auto opened = connect(slot, lane); !opened) return failed(std::move(opened.error()));
      return fn(*slot);
    } catch (...) {
      return failed(thrown(slot, lane, std::current_exception()));
    }
  }

  // The error of a run that threw, logged; the slot's connection is closed.
  static core::Error thrown(sqlite::Workers::Slot& slot, ReplicaLane lane, const std::exception_ptr& what);

  sqlite::Workers& lane_workers(ReplicaLane lane);
  core::Status connect(sqlite::Workers::Slot& slot, ReplicaLane lane) const;

  std::filesystem::path path_;
  // Before the lanes: the centre lane's connection is watched by it, so it must outlive that lane.
  std::unique_ptr<sqlite::LogCheckpoints> checkpoints_;
  sqlite::Workers read_;
  // Both none when read_ serves every lane on one connection.
  std::unique_ptr<sqlite::Workers> write_;
  std::unique_ptr<sqlite::Workers> centre_;
  std::atomic<int> bulk_catch_ups_ = 0;
};

}  // namespace kiv::local

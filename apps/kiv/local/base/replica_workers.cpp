#include "local/base/replica_workers.hpp"

#include <algorithm>
#include <thread>

#include "log/log.hpp"
#include "replica/centre_events_db.hpp"
#include "replica/db.hpp"
#include "replica/errors.hpp"

namespace kiv::local {

std::size_t ReplicaWorkers::default_readers() {
  // For example, 2 processors give 4 readers and 16 give 8; an unknown count is reported as 0 and
  // also gives 4.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 8);
}

ReplicaWorkers::ReplicaWorkers(std::filesystem::path db_path, std::size_t readers)
    : path_(std::move(db_path)),
      checkpoints_(replica::centre_events_checkpoints(path_)),
      read_(readers),
      write_(std::make_unique<sqlite::Workers>(1)),
      centre_(std::make_unique<sqlite::Workers>(1)) {}

ReplicaWorkers::ReplicaWorkers(std::filesystem::path db_path, OneConnection)
    : path_(std::move(db_path)), checkpoints_(replica::centre_events_checkpoints(path_)), read_(1) {}

void ReplicaWorkers::stop() {
  read_.stop();
  if (write_) write_->stop();
  if (centre_) centre_->stop();
  // Stopped last, once the centre lane that uses it has finished its work.
  checkpoints_->stop();
}

sqlite::Workers& ReplicaWorkers::lane_workers(ReplicaLane lane) {
  if (!write_ || lane == ReplicaLane::read) return read_;
  return lane == ReplicaLane::write ? *write_ : *centre_;
}

core::Error ReplicaWorkers::thrown(sqlite::Workers::Slot& slot, ReplicaLane lane,
                                   const std::exception_ptr& what) {
  // Closing the connection drops whatever transaction the throwing work left open, and the empty
  // slot makes the next run open a new one.
  slot.reset();
  auto error = core::thrown_error(what).context("replica work failed");
  const char* name = lane == ReplicaLane::read ? "read" : lane == ReplicaLane::write ? "write" : "centre";
  log::get("kiv::local")->error("replica work threw lane={} error={}", name, error.joined());
  return error;
}

core::Status ReplicaWorkers::connect(sqlite::Workers::Slot& slot, ReplicaLane lane) const {
  // A lane's own connection is set up once; the one connection of every lane flushes as each run's lane.
  const bool one = !write_;
  const bool fresh = !slot || slot->file_replaced();
  if (fresh) {
    slot.reset();
    auto db = one || lane == ReplicaLane::centre ? replica::open_centre_events_db(path_, *checkpoints_)
                                                 : replica::open_local_db(path_);
    if (!db) return core::fail(std::move(db.error()));
    slot.emplace(std::move(*db));
  }
  if (!one && (!fresh || lane == ReplicaLane::centre)) return {};
  const char* flush =
      lane == ReplicaLane::centre ? "PRAGMA synchronous = NORMAL" : "PRAGMA synchronous = FULL";
  if (auto set = slot->exec(flush); !set) {
    // A connection left in the slot would count as set up next time and skip the flush setting on
    // its own lane.
    slot.reset();
    return core::fail(replica::db_error("could not set up the replica connection", set.error()));
  }
  return {};
}

}  // namespace kiv::local

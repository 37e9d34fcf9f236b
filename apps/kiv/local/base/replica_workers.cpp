#include "local/base/replica_workers.hpp"

#include <algorithm>
#include <thread>

#include "replica/centre_events_db.hpp"
#include "replica/db.hpp"
#include "replica/errors.hpp"

namespace kiv::local {

std::size_t ReplicaWorkers::default_readers() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 8);
}

ReplicaWorkers::ReplicaWorkers(std::filesystem::path db_path, std::size_t readers)
    : path_(std::move(db_path)),
      checkpoints_(replica::centre_events_checkpoints(path_)),
      read_(readers),
      write_(1),
      centre_(1) {}

void ReplicaWorkers::stop() {
  read_.stop();
  write_.stop();
  centre_.stop();
  checkpoints_->stop();
}

sqlite::Workers& ReplicaWorkers::lane_workers(ReplicaLane lane) {
  switch (lane) {
    case ReplicaLane::write:
      return write_;
    case ReplicaLane::centre:
      return centre_;
    case ReplicaLane::read:
      break;
  }
  return read_;
}

core::Status ReplicaWorkers::connect(sqlite::Workers::Slot& slot, ReplicaLane lane) const {
  if (slot && !slot->file_replaced()) return {};
  slot.reset();
  if (lane == ReplicaLane::centre) {
    auto db = replica::open_centre_events_db(path_, *checkpoints_);
    if (!db) return core::fail(std::move(db.error()));
    slot.emplace(std::move(*db));
    return {};
  }
  auto db = replica::open_local_db(path_);
  if (!db) return core::fail(std::move(db.error()));
  if (auto set = db->exec("PRAGMA synchronous = FULL"); !set)
    return core::fail(replica::db_error("could not set up the replica connection", set.error()));
  slot.emplace(std::move(*db));
  return {};
}

}  // namespace kiv::local

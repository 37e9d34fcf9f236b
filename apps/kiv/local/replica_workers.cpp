#include "local/replica_workers.hpp"

#include "replica/db.hpp"
#include "replica/errors.hpp"

namespace kiv::local {

ReplicaWorkers::ReplicaWorkers(std::filesystem::path db_path, std::size_t readers)
    : path_(std::move(db_path)), read_(readers), write_(1), centre_(1) {}

void ReplicaWorkers::stop() {
  read_.stop();
  write_.stop();
  centre_.stop();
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
  auto db = replica::open_local_db(path_);
  if (!db) return core::fail(std::move(db.error()));
  const char* flush =
      lane == ReplicaLane::centre ? "PRAGMA synchronous = NORMAL" : "PRAGMA synchronous = FULL";
  if (auto set = db->exec(flush); !set)
    return core::fail(replica::db_error("could not set the replica's flush mode", set.error()));
  slot.emplace(std::move(*db));
  return {};
}

}  // namespace kiv::local

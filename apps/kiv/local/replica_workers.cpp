#include "local/replica_workers.hpp"

#include <algorithm>
#include <thread>

#include "replica/db.hpp"
#include "replica/errors.hpp"
#include "sqlite/gathered_wal.hpp"

namespace kiv::local {

std::size_t ReplicaWorkers::default_readers() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 8);
}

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
  auto db = replica::open_local_db(path_, lane == ReplicaLane::centre ? sqlite::gathered_wal_vfs() : nullptr);
  if (!db) return core::fail(std::move(db.error()));
  // The centre's events come in long runs of small commits: a larger cache and fewer, larger checkpoints
  // on their connection keep a catch-up near the disk's own rate. Not much larger: after a commit that
  // moved b-tree pages the library walks the whole cache, so 20 MB applied slower than 8 MB.
  const char* settings =
      lane == ReplicaLane::centre
          ? "PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 10000; PRAGMA cache_size = -8000"
          : "PRAGMA synchronous = FULL";
  if (auto set = db->exec(settings); !set)
    return core::fail(replica::db_error("could not set up the replica connection", set.error()));
  slot.emplace(std::move(*db));
  return {};
}

}  // namespace kiv::local

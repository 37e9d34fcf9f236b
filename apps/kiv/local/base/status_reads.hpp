#pragma once
// Status's reading of the replica and of the saved files, shared by the requests that ask together.

#include <cstdint>
#include <memory>
#include <optional>

#include "kiv-core/error.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-home/session.hpp"
#include "local/base/home_files.hpp"
#include "local/base/replica_workers.hpp"
#include "replica/summary.hpp"
#include "sqlite/workers.hpp"

namespace kiv::local {

struct StatusReading {
  replica::Summary replica;
  std::int64_t active_tasks = 0;
  core::Result<home::Identity> identity;
  core::Result<std::optional<home::Session>> session;
};

// Status's reading of the replica (its counts, the cursor, the active tasks) and of the saved files, on
// the replica's read lane. Requests asking at about the same time share one reading, and each reading
// begins after the requests it answers arrived (sqlite::SharedJob: `run()` gives one reading).
// `replica` must outlive it.
using StatusReads = sqlite::SharedJob<core::Result<StatusReading>>;
std::shared_ptr<StatusReads> make_status_reads(ReplicaWorkers& replica,
                                               std::shared_ptr<const HomeFiles> files);

}  // namespace kiv::local

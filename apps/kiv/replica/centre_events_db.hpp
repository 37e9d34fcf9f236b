#pragma once
// The connection that applies the centre's events. A long catch-up commits page after page, each writing
// several hundred pages to the log; it commits without waiting for the disk (a tail lost on power failure
// takes its cursor with it and is pulled again), and its log is checkpointed on a thread of its own, so
// that copying the log into the database does not hold up the next page.

#include <filesystem>
#include <memory>

#include "kiv-core/error.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/log_checkpoints.hpp"

namespace kiv::replica {

// The checkpoints of that connection's log: in the background past 3,000 pages, by the connection
// itself past 36,000 (about 150 MB of log at most). Outlives the connections it watches.
std::unique_ptr<sqlite::LogCheckpoints> centre_events_checkpoints(const std::filesystem::path& path);

// open_local_db with synchronous=NORMAL and an 8 MB page cache, its log watched by `checkpoints`. Failures as
// open_local_db's, or "could not set up the replica connection".
core::Result<sqlite::Connection> open_centre_events_db(const std::filesystem::path& path,
                                                       sqlite::LogCheckpoints& checkpoints);

}  // namespace kiv::replica

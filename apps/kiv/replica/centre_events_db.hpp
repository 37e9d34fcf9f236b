#pragma once
// The connection that applies the centre's events. A long catch-up commits thousands of events at a time,
// each commit writing thousands of pages to the log; it commits without waiting for the disk (a tail lost on
// power failure takes its cursor with it and is pulled again), and its log is checkpointed on a thread of its
// own, so that copying the log into the database does not hold up the next page.

#include <cstddef>
#include <filesystem>
#include <memory>

#include "kiv-core/error.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/log_checkpoints.hpp"

namespace kiv::replica {

// The most of the centre's events one commit of that connection takes (a catch-up gathers pull pages up
// to it). Commits this large write under one WAL page an event, against nearly four for a page of 200.
inline constexpr std::size_t kMaxCommitEvents = 3000;
// And the most of their payloads' kept text one commit takes: a catch-up holds a batch being applied and
// the next one being gathered, so large events cannot make it hold gigabytes.
inline constexpr std::size_t kMaxCommitBytes = 32 * 1024 * 1024;
// Its page cache, in KiB: such a commit dirties about 0.9 pages of 4 KiB an event, all of which it holds
// with room for what the commit reads (6 KiB an event, 18 MB), so nothing spills to the log before the
// commit.
inline constexpr std::size_t kCentreEventsCacheKiB = kMaxCommitEvents * 6;

// The checkpoints of that connection's log: in the background past 3,000 pages, by the connection
// itself past 36,000 (about 150 MB of log at most). Outlives the connections it watches.
std::unique_ptr<sqlite::LogCheckpoints> centre_events_checkpoints(const std::filesystem::path& path);

// open_local_db with synchronous=NORMAL and a page cache of kCentreEventsCacheKiB, its log watched by
// `checkpoints`. Failures as
// open_local_db's, or "could not set up the replica connection".
core::Result<sqlite::Connection> open_centre_events_db(const std::filesystem::path& path,
                                                       sqlite::LogCheckpoints& checkpoints);

}  // namespace kiv::replica

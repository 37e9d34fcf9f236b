#include "replica/centre_events_db.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "replica/db.hpp"
#include "replica/errors.hpp"

namespace kiv::replica {

namespace {

constexpr int kBackgroundCheckpointFrames = 3000;
// The writer's own checkpoints wait for the disk; past this the log restarts from its beginning however
// far the thread lags, so the log stays under about 150 MB. 12,000 applied 15-25 % slower.
constexpr int kInlineCheckpointFrames = 36000;

}  // namespace

std::unique_ptr<sqlite::LogCheckpoints> centre_events_checkpoints(const std::filesystem::path& path) {
  return std::make_unique<sqlite::LogCheckpoints>(
      [path]() -> std::optional<sqlite::Connection> {
        auto db = open_local_db(path);
        return db ? std::optional(std::move(*db)) : std::nullopt;
      },
      kBackgroundCheckpointFrames, kInlineCheckpointFrames);
}

core::Result<sqlite::Connection> open_centre_events_db(const std::filesystem::path& path,
                                                       sqlite::LogCheckpoints& checkpoints) {
  auto db = open_local_db(path);
  if (!db) return db;
  // A commit's changes fit: the 2 MB default would spill them to the log before the commit.
  if (auto set = db->exec(
          fmt::format("PRAGMA synchronous = NORMAL; PRAGMA cache_size = -{}", kCentreEventsCacheKiB));
      !set)
    return core::fail(db_error("could not set up the replica connection", set.error()));
  checkpoints.watch(*db);
  return db;
}

}  // namespace kiv::replica

#pragma once
// Checkpoints of a writer's write-ahead log on a thread of its own, so that a long run of commits does
// not stop to copy pages into the database and wait for the disk.
//
// Once the log holds `background_frames` after a commit, a passive checkpoint is handed to the thread
// (one at a time); it never waits for the writer, whose commits go on meanwhile. Once the log holds
// `inline_frames`, the committing connection checkpoints itself as SQLite's automatic checkpoint does,
// which lets the log start again from its beginning: the log stays bounded however far the thread lags.

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <optional>

#include "sqlite/connection.hpp"
#include "sqlite/workers.hpp"

namespace kiv::sqlite {

class LogCheckpoints {
 public:
  // Opens the thread's own connection to the same database; none when it cannot be opened (the
  // writer's own checkpoints still keep the log bounded).
  using Open = std::function<std::optional<Connection>()>;

  LogCheckpoints(Open open, int background_frames, int inline_frames);
  LogCheckpoints(const LogCheckpoints&) = delete;
  LogCheckpoints& operator=(const LogCheckpoints&) = delete;
  ~LogCheckpoints();  // stop()

  // Takes over the writer's checkpoints in place of the automatic one. The LogCheckpoints must outlive
  // the connection, or the connection must be watched no more (sqlite3_wal_hook with none) first.
  void watch(Connection& writer);

  // Finishes a checkpoint under way; commits afterwards checkpoint only inline.
  void stop();

  // The commit hook watch() installs, for a caller whose own hook passes each commit on (`self`: this).
  static int on_commit(void* self, sqlite3* db, const char* name, int frames);

 private:
  void run(Workers::Slot& slot);

  Open open_;
  int background_frames_;
  int inline_frames_;
  std::atomic<bool> pending_{false};
  std::atomic<bool> stopped_{false};
  Workers thread_{1};
};

}  // namespace kiv::sqlite

#include "sqlite/log_checkpoints.hpp"

#include <utility>

namespace kiv::sqlite {

LogCheckpoints::LogCheckpoints(Open open, int background_frames, int inline_frames)
    : open_(std::move(open)), background_frames_(background_frames), inline_frames_(inline_frames) {}

LogCheckpoints::~LogCheckpoints() {
  stop();
}

void LogCheckpoints::watch(Connection& writer) {
  sqlite3_wal_hook(writer.handle(), &LogCheckpoints::on_commit, this);
}

void LogCheckpoints::stop() {
  stopped_.store(true);
  thread_.stop();
}

int LogCheckpoints::on_commit(void* self, sqlite3* db, const char* name, int frames) {
  auto& c = *static_cast<LogCheckpoints*>(self);
  if (frames >= c.inline_frames_) {
    // As the automatic checkpoint: a busy or failed one is tried again after a later commit.
    (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (frames >= c.background_frames_ && !c.stopped_.load() && !c.pending_.exchange(true)) {
    try {
      c.thread_.post([&c](Workers::Slot& slot) { c.run(slot); });
    } catch (...) {
      c.pending_.store(false);  // a later commit hands it over again
    }
  }
  return SQLITE_OK;
}

void LogCheckpoints::run(Workers::Slot& slot) {
  try {
    if (slot && slot->file_replaced()) slot.reset();
    if (!slot && !stopped_.load()) slot = open_();
    if (slot)
      (void)sqlite3_wal_checkpoint_v2(slot->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } catch (...) {
    slot.reset();  // the writer's own checkpoints keep the log bounded meanwhile
  }
  pending_.store(false);
}

}  // namespace kiv::sqlite

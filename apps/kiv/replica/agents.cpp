/*
 * Stores agent tasks, their events, the processes of running tasks and the worktrees in the
 * replica's tables. Tasks and events are kept whole as JSON, with a few of their fields copied
 * into columns for filtering and sorting; reads rebuild them from the JSON alone. Runs and
 * worktrees are plain columns read by position. No function here opens a transaction, so a caller
 * that needs several changes to stand or fall together has to hold one.
 */
#include "replica/agents.hpp"

#include "kiv-core/time.hpp"
#include "replica/errors.hpp"
#include "replica/read_rows.hpp"
#include "replica/rows.hpp"

namespace kiv::replica {

namespace {

// The saved task a row's state_json holds.
core::Result<api::AgentTaskState> task_from_row(const sqlite::Statement& row) {
  // Column 0 has to be state_json, so every query that uses this reader selects it first.
  auto text = row.column_text(0);
  if (!text) return core::fail(db_error(text.error()));
  auto task = json::from_text<api::AgentTaskState>(*text);
  if (!task) return core::fail(core::Error(task.error().text()).context("invalid saved agent task"));
  return std::move(*task);
}

}  // namespace

core::Status save_agent_task(sqlite::Connection& db, const api::AgentTaskState& task) {
  // The status and time columns repeat what the JSON holds. They are written in the same
  // statement, so the filters and the sort can't disagree with the state that a read gives back.
  return run_statement(
      db, "could not save agent task",
      "INSERT INTO agent_tasks (task_id, status, updated_at, state_json) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(task_id) DO UPDATE SET status = excluded.status, updated_at = excluded.updated_at, "
      "state_json = excluded.state_json",
      task.task_id, json::enum_text(task.status), time_text(task.updated_at), json::to_text(task));
}

core::Result<std::optional<api::AgentTaskState>> get_agent_task(sqlite::Connection& db,
                                                                std::string_view task_id) {
  auto tasks = query_rows<api::AgentTaskState>(db, "SELECT state_json FROM agent_tasks WHERE task_id = ?1",
                                               "", task_from_row, task_id);
  if (!tasks) return core::fail(std::move(tasks.error()));
  // A task that isn't there is an empty optional, not an error.
  if (tasks->empty()) return std::optional<api::AgentTaskState>{};
  return std::optional<api::AgentTaskState>(std::move(tasks->front()));
}

core::Result<std::vector<api::AgentTaskState>> list_agent_tasks(sqlite::Connection& db, std::int64_t limit) {
  // Latest first rests on what time_text stores sorting in time order. SQLite takes a negative
  // limit as no limit.
  return query_rows<api::AgentTaskState>(
      db, "SELECT state_json FROM agent_tasks ORDER BY updated_at DESC LIMIT ?1", "", task_from_row, limit);
}

core::Result<std::int64_t> save_agent_event(sqlite::Connection& db, const api::AgentEvent& event) {
  auto done = run_statement(db, "could not save agent event",
                            "INSERT INTO agent_events (task_id, kind, at, payload) VALUES (?1, ?2, ?3, ?4)",
                            api::event_task_id(event), api::event_type(event),
                            time_text(api::event_at(event)), json::to_text(event));
  if (!done) return core::fail(std::move(done.error()));
  // SQLite keeps this id per connection, so it is read before anything else can insert through
  // `db`.
  return db.last_insert_rowid();
}

core::Result<std::vector<api::EventRecord>> list_agent_events(sqlite::Connection& db,
                                                              std::string_view task_id, std::int64_t after,
                                                              std::int64_t limit, std::size_t max_bytes) {
  // The comparison is strict: passing the id of the last record received as `after` goes on with
  // the next one and repeats nothing. The rows are stepped by hand because the byte limit can end
  // the list before `limit` does.
  auto stmt = db.prepare(
      "SELECT id, payload FROM agent_events WHERE task_id = ?1 AND id > ?2 ORDER BY id ASC LIMIT ?3");
  if (!stmt) return core::fail(db_error(stmt.error()));
  if (auto bound = stmt->bind_all(task_id, after, limit); !bound) return core::fail(db_error(bound.error()));
  std::vector<api::EventRecord> records;
  std::size_t bytes = 0;
  while (true) {
    auto step = stmt->step();
    if (!step) return core::fail(db_error(step.error()));
    if (*step == sqlite::Step::Done) break;
    auto id = stmt->column_int64(0);
    if (!id) return core::fail(db_error(id.error()));
    auto text = stmt->column_text(1);
    if (!text) return core::fail(db_error(text.error()));
    bytes += text->size();
    // With max_bytes 1000 and payloads of 400, 500 and 300 bytes, the sum runs 400, 900, 1200, so
    // two records come back. A first payload of 1500 bytes is still returned, alone; without the
    // empty check a caller paging by id would get nothing and never move past it.
    if (!records.empty() && bytes > max_bytes) break;
    auto event = json::from_text<api::AgentEvent>(*text);
    if (!event) return core::fail(core::Error(event.error().text()).context("invalid saved agent event"));
    records.push_back(api::EventRecord{*id, std::move(*event)});
  }
  return records;
}

core::Status save_agent_run(sqlite::Connection& db, const AgentRunRow& run) {
  // One row per task: saving again replaces every other column, so nothing of an earlier run stays
  // mixed with the new one.
  return run_statement(
      db, "could not save agent run",
      "INSERT INTO agent_task_runs (task_id, process_group, process_started, boot_id, container) "
      "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(task_id) DO UPDATE SET process_group = "
      "excluded.process_group, "
      "process_started = excluded.process_started, boot_id = excluded.boot_id, container = "
      "excluded.container",
      run.task_id, run.process_group, run.process_started, run.boot_id, run.container);
}

core::Result<std::vector<AgentRunRow>> list_agent_runs(sqlite::Connection& db) {
  // The columns stand in the member order of AgentRunRow; a member added or moved there has to be
  // matched here.
  return query_rows<AgentRunRow>(db,
                                 "SELECT task_id, process_group, process_started, boot_id, container FROM "
                                 "agent_task_runs ORDER BY task_id",
                                 "", read_record<AgentRunRow>);
}

core::Status delete_agent_run(sqlite::Connection& db, std::string_view task_id) {
  // Deleting a row that isn't there is no error in SQLite.
  return run_statement(db, "could not delete agent run", "DELETE FROM agent_task_runs WHERE task_id = ?1",
                       task_id);
}

core::Result<std::vector<api::AgentTaskState>> list_unfinished_agent_tasks(sqlite::Connection& db) {
  // The two words have to stay the texts that json::enum_text gives for these statuses, or
  // unfinished tasks drop out of the list without an error. The rows come in no promised order.
  return query_rows<api::AgentTaskState>(
      db, "SELECT state_json FROM agent_tasks WHERE status IN ('queued', 'running')", "", task_from_row);
}

core::Status save_agent_worktree(sqlite::Connection& db, const api::WorktreeInfo& worktree,
                                 std::string_view task_id) {
  // created_at is read from the clock here, so saving a known path again also renews its time.
  return run_statement(
      db, "could not save agent worktree",
      "INSERT INTO agent_worktrees (path, repo, branch, task_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(path) DO UPDATE SET repo = excluded.repo, branch = excluded.branch, "
      "task_id = excluded.task_id, created_at = excluded.created_at",
      worktree.path, worktree.repo, worktree.branch, task_id, time_text(core::now_utc()));
}

core::Result<std::vector<api::WorktreeInfo>> list_agent_worktrees(sqlite::Connection& db) {
  // The order differs from the insert's because read_record fills members by position. Swapped
  // text columns would still read without an error.
  return query_rows<api::WorktreeInfo>(db, "SELECT repo, path, branch FROM agent_worktrees ORDER BY path", "",
                                       read_record<api::WorktreeInfo>);
}

core::Status delete_agent_worktree(sqlite::Connection& db, std::string_view path) {
  // Only the record goes; the directory on disk is not touched here.
  return run_statement(db, "could not delete agent worktree", "DELETE FROM agent_worktrees WHERE path = ?1",
                       path);
}

}  // namespace kiv::replica

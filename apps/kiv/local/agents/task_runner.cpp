#include "local/agents/task_runner.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

#include "json/enumeration.hpp"
#include "kiv-agents/git.hpp"
#include "kiv-agents/task_runtime.hpp"
#include "kiv-core/time.hpp"
#include "log/log.hpp"
#include "replica/agents.hpp"
#include "replica/db.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::local {

namespace {

namespace asio = boost::asio;
using Status = api::AgentTaskStatus;

// Rung once by the event writer when it has ended.
using WriterDone = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct RingOnExit {
  std::shared_ptr<WriterDone> done;
  ~RingOnExit() { done->try_send(boost::system::error_code{}); }
};

auto logger() {
  return log::get("kiv::local");
}

// The task's one replica connection, on a thread of its own, opened at the first use: the event writer
// stores the task's events through it and the runner the task's state and its run's record, so their
// writes follow one another in the order they were handed in. Its owners let it go on the task's
// strand, never on its thread.
class TaskReplica {
 public:
  explicit TaskReplica(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}

  // Runs fn(sqlite::Connection&), a core::Status, on the thread and resumes the caller on its own
  // executor with the result; a connection that cannot be opened fails it.
  template <class Fn>
  asio::awaitable<core::Status> run(Fn fn) {
    co_return co_await asio::co_spawn(
        thread_, [this, &fn]() -> asio::awaitable<core::Status> { co_return on_connection(fn); },
        asio::use_awaitable);
  }

  // The same without waiting for it; a failure is logged with `what`. A later run() of the owner keeps
  // the replica until this one has run.
  template <class Fn>
  void post(std::string what, Fn fn) {
    asio::post(thread_, [this, what = std::move(what), fn = std::move(fn)]() mutable {
      if (auto done = on_connection(fn); !done) logger()->warn("{} error={}", what, done.error().joined());
    });
  }

  // Closes the connection on its thread.
  asio::awaitable<void> close() {
    co_await asio::co_spawn(
        thread_,
        [this]() -> asio::awaitable<void> {
          db_.reset();
          co_return;
        },
        asio::use_awaitable);
  }

 private:
  template <class Fn>
  core::Status on_connection(Fn& fn) {
    if (!db_) {
      auto opened = replica::open_local_db(db_path_);
      if (!opened) return core::fail(std::move(opened.error()));
      db_.emplace(std::move(*opened));
    }
    return fn(*db_);
  }

  std::filesystem::path db_path_;
  std::optional<sqlite::Connection> db_;
  asio::thread_pool thread_{1};
};

asio::awaitable<void> persist_agent_events(std::shared_ptr<TaskReplica> replica,
                                           agents::TaskEventReceiver events,
                                           std::shared_ptr<AgentEventChannel> broadcast,
                                           std::shared_ptr<WriterDone> done) {
  RingOnExit ring{std::move(done)};
  // Without a replica the receiver goes now, and every later event of the task is dropped at its send.
  auto opened = co_await replica->run([](sqlite::Connection&) -> core::Status { return {}; });
  if (!opened) {
    logger()->warn("agent task events not stored error={}", opened.error().joined());
    co_return;
  }

  std::vector<api::AgentEvent> batch;
  std::vector<std::shared_ptr<const LiveEvent>> stored;
  // Each stored event is made into its server-sent event here as well, once for every stream.
  auto store = [&](sqlite::Connection& db) -> core::Status {
    for (auto& record : store_agent_events(db, batch)) stored.push_back(live_event(std::move(record)));
    return {};
  };
  while (auto first = co_await events.recv()) {
    batch.clear();
    batch.push_back(std::move(*first));
    while (batch.size() < kEventBatch) {
      auto more = events.try_recv();
      if (!more) break;
      batch.push_back(std::move(*more));
    }
    stored.clear();
    (void)co_await replica->run(store);
    broadcast->send_all(std::move(stored));
  }
}

// Writes the task's state as update_task_state does, on the task's connection; a failure is logged.
asio::awaitable<void> save_task_state(TaskReplica& replica, const api::AgentTaskState& state, Status status,
                                      std::optional<std::string> session_id = std::nullopt,
                                      std::optional<std::string> result = std::nullopt,
                                      std::optional<std::string> error = std::nullopt) {
  auto saved = co_await replica.run([&](sqlite::Connection& db) {
    return update_task_state(db, state, status, std::move(session_id), std::move(result), std::move(error));
  });
  if (!saved) {
    logger()->warn("agent task state not saved task_id={} status={} error={}",
                   core::debug_quoted(state.task_id), json::enum_text(status), saved.error().joined());
  }
}

// The notes after the changed files named: how many more there are.
std::string more_changed_text(const agents::ChangedPaths& changed) {
  if (changed.cut) {
    return fmt::format("{} more changed files not listed, and git's status was cut off past {} bytes",
                       changed.more, agents::kMaxStatusOutput);
  }
  return fmt::format("{} more changed files not listed", changed.more);
}

asio::awaitable<void> run_agent_task(TaskLaunch run, std::shared_ptr<TaskReplica> replica,
                                     agents::TaskEventSender first, agents::TaskEventSender second,
                                     std::shared_ptr<WriterDone> writer_done) {
  const auto& id = run.state.task_id;
  first.send(api::AgentStarted{id, run.state.agent_id, core::now_utc()});
  co_await save_task_state(*replica, run.state, Status::Running);

  bool marked_before = false;
  {
    std::lock_guard lock(run.control->mutex);
    marked_before = run.control->stop_requested || run.control->cancel_requested;
    run.control->run_started = !marked_before;
  }
  core::Result<agents::AgentRunOutput> output = core::fail(core::Error(std::string(kStopCancelled)));
  // What the run starts is on record until it returns: the next start ends it should this one die.
  agents::RecordRun record = [&](const agents::StartedRun& started) {
    replica::AgentRunRow row;
    row.task_id = id;
    if (started.group) {
      row.process_group = started.group->group;
      row.process_started = static_cast<std::int64_t>(started.group->started);
      row.boot_id = started.group->boot;
    }
    row.container = started.container;
    replica->post(
        "agent task run not recorded task_id=" + core::debug_quoted(id),
        [row = std::move(row)](sqlite::Connection& db) { return replica::save_agent_run(db, row); });
  };
  if (!marked_before) {
    output = co_await run.agent->run(run.task, first, record);
    auto dropped =
        co_await replica->run([&](sqlite::Connection& db) { return replica::delete_agent_run(db, id); });
    if (!dropped) {
      logger()->warn("agent task run record not dropped task_id={} error={}", core::debug_quoted(id),
                     dropped.error().joined());
    }
  }
  first = agents::TaskEventSender();
  bool cancelled = false;
  bool stopped = false;
  {
    std::lock_guard lock(run.control->mutex);
    run.control->run_over = true;
    // A cancel that came before this ends the task cancelled, even as its run was ending well: the
    // cancel has answered, or is about to, that it stopped the task. A run that succeeded was not
    // stopped by the emergency stop, whatever came in meanwhile.
    cancelled = run.control->cancel_requested;
    stopped = !cancelled && run.control->stop_requested && !output;
  }

  // The record first, then the last event: whoever has seen the last event finds the record final.
  if (cancelled || stopped) {
    const std::string why(cancelled ? kUserCancelled : kStopCancelled);
    if (stopped) second.send(api::AgentProgress{id, why, core::now_utc()});
    co_await save_task_state(*replica, run.state, Status::Cancelled, std::nullopt, std::nullopt, why);
    second.send(api::AgentCancelled{id, core::now_utc()});
  } else if (!output) {
    auto text = output.error().joined();
    co_await save_task_state(*replica, run.state, Status::Failed, std::nullopt, std::nullopt, text);
    second.send(api::AgentFailed{id, std::move(text), core::now_utc()});
  } else {
    auto changed = co_await agents::git_status_porcelain(run.working_dir);
    for (auto& path : changed.paths) {
      api::AgentEvent event = api::AgentFileChanged{id, std::move(path), core::now_utc()};
      (void)co_await second.send_when_room(std::move(event));
    }
    if (changed.more > 0 || changed.cut) {
      api::AgentEvent event = api::AgentProgress{id, more_changed_text(changed), core::now_utc()};
      (void)co_await second.send_when_room(std::move(event));
    }
    co_await save_task_state(*replica, run.state, Status::Completed, output->session_id, output->summary);
    second.send(api::AgentCompleted{id, output->summary, core::now_utc()});
  }
  second = agents::TaskEventSender();
  (void)co_await writer_done->async_receive(asio::as_tuple(asio::use_awaitable));
  co_await replica->close();
  run.live->remove(run.control);
}

}  // namespace

core::Status update_task_state(sqlite::Connection& db, const api::AgentTaskState& state,
                               api::AgentTaskStatus status, std::optional<std::string> session_id,
                               std::optional<std::string> result, std::optional<std::string> error) {
  auto next = state;
  next.status = status;
  if (session_id) next.session_id = std::move(session_id);
  if (result) next.result = std::move(result);
  if (error) next.error = std::move(error);
  next.updated_at = core::now_utc();
  return replica::save_agent_task(db, next);
}

std::vector<api::EventRecord> store_agent_events(sqlite::Connection& db,
                                                 const std::vector<api::AgentEvent>& events) {
  std::vector<api::EventRecord> stored;
  stored.reserve(events.size());
  if (events.size() > 1) {
    if (auto tx = sqlite::Transaction::begin(db, sqlite::Behavior::Immediate)) {
      for (const auto& event : events) {
        if (auto id = replica::save_agent_event(db, event)) stored.push_back(api::EventRecord{*id, event});
      }
      // A failure that undid the transaction leaves nothing to commit; the batch then goes one by one.
      if (db.in_transaction() && tx->commit()) return stored;
      stored.clear();
    }
  }
  for (const auto& event : events) {
    if (auto id = replica::save_agent_event(db, event)) stored.push_back(api::EventRecord{*id, event});
  }
  return stored;
}

void launch_agent_task(TaskLaunch launch) {
  const auto executor = agents::new_task_strand();
  auto [sender, receiver] = agents::make_task_events(executor);
  auto writer_done = std::make_shared<WriterDone>(executor, 1);
  auto replica = std::make_shared<TaskReplica>(launch.db_path);
  asio::co_spawn(executor, persist_agent_events(replica, std::move(receiver), launch.broadcast, writer_done),
                 asio::detached);
  auto second = sender;
  asio::co_spawn(executor,
                 run_agent_task(std::move(launch), std::move(replica), std::move(sender), std::move(second),
                                writer_done),
                 asio::detached);
}

}  // namespace kiv::local

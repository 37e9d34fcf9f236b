#pragma once
// Agent tasks, their states and events, installed agents and managed worktrees.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/api.hpp"
#include "kiv-core/json_types.hpp"

namespace kiv::api {

// The body of a task request; only read by the service.
struct AgentTask {
  std::string task_id;  // blank: the service picks a fresh id
  std::optional<std::string> agent_id;
  std::optional<std::string> project_id;
  std::string workspace;
  std::string instructions;
  std::optional<std::uint64_t> timeout_seconds;
  // A request that leaves this out gets false.
  bool worktree = false;
  // As an argument of create_task_worktree(), a name shapes only the branch; the directory is
  // still named by the task id.
  std::optional<std::string> worktree_name;
};

constexpr auto describe(json::tag<AgentTask>) {
  using T = AgentTask;
  // task_id is required although it may be blank: a caller who wants a fresh id sends an empty
  // text instead of leaving the field out.
  return json::record<T>(
      "AgentTask", json::required("task_id", &T::task_id),
      json::optional("agent_id", &T::agent_id).omit_none(), json::optional("project_id", &T::project_id),
      json::required("workspace", &T::workspace), json::required("instructions", &T::instructions),
      json::optional("timeout_seconds", &T::timeout_seconds), json::defaulted("worktree", &T::worktree),
      json::optional("worktree_name", &T::worktree_name).omit_none());
}

// A new value needs a row in the table below and a decision in is_active(), which counts
// everything but Queued and Running as inactive.
enum class AgentTaskStatus : std::uint8_t { Queued, Running, Completed, Failed, Cancelled };

constexpr auto describe(json::tag<AgentTaskStatus>) {
  using S = AgentTaskStatus;
  // These words also appear in saved states, so renaming one would leave earlier texts with a word
  // this table does not know.
  return json::enumeration<S>({{S::Queued, "queued"},
                               {S::Running, "running"},
                               {S::Completed, "completed"},
                               {S::Failed, "failed"},
                               {S::Cancelled, "cancelled"}});
}

// Queued or running.
bool is_active(AgentTaskStatus status);

// The reply form and the stored form of a task's state are the same text.
struct AgentTaskState {
  std::string task_id;
  std::string agent_id;
  std::string workspace;
  // A state built without a status starts as queued, which is_active() counts as active.
  AgentTaskStatus status = AgentTaskStatus::Queued;
  core::UtcTime created_at;
  core::UtcTime updated_at;
  std::optional<std::string> session_id;
  std::optional<std::string> worktree;
  std::optional<std::string> result;
  std::optional<std::string> error;
};

constexpr auto describe(json::tag<AgentTaskState>) {
  using S = AgentTaskState;
  // The first six fields must be present in a saved text. The last four may be missing and then
  // read as empty optionals, so a task with no session, worktree, result or error yet can still be
  // loaded.
  return json::record<S>(
      "AgentTaskState", json::required("task_id", &S::task_id), json::required("agent_id", &S::agent_id),
      json::required("workspace", &S::workspace), json::required("status", &S::status),
      json::required("created_at", &S::created_at), json::required("updated_at", &S::updated_at),
      json::defaulted("session_id", &S::session_id).omit_none(),
      json::defaulted("worktree", &S::worktree).omit_none(),
      json::defaulted("result", &S::result).omit_none(), json::defaulted("error", &S::error).omit_none());
}

// ---- AgentEvent: tagged by "type" ----

struct AgentStarted {
  std::string task_id;
  std::string agent_id;
  core::UtcTime at;
};
struct AgentProgress {
  std::string task_id;
  std::string text;
  core::UtcTime at;
};
struct AgentFileChanged {
  std::string task_id;
  std::string path;
  core::UtcTime at;
};
struct AgentCompleted {
  std::string task_id;
  std::string summary;
  core::UtcTime at;
};
struct AgentFailed {
  std::string task_id;
  std::string error;
  core::UtcTime at;
};
// The one event that carries nothing beyond the task and the time.
struct AgentCancelled {
  std::string task_id;
  core::UtcTime at;
};

constexpr auto describe(json::tag<AgentStarted>) {
  using E = AgentStarted;
  // The "type" text is not listed here: the AgentEvent table below supplies it, "started" in this
  // case. The first argument is a label for the record, not that tag.
  return json::record<E>("variant AgentEvent::Started", json::required("task_id", &E::task_id),
                         json::required("agent_id", &E::agent_id), json::required("at", &E::at));
}
constexpr auto describe(json::tag<AgentProgress>) {
  using E = AgentProgress;
  return json::record<E>("variant AgentEvent::Progress", json::required("task_id", &E::task_id),
                         json::required("text", &E::text), json::required("at", &E::at));
}
constexpr auto describe(json::tag<AgentFileChanged>) {
  using E = AgentFileChanged;
  return json::record<E>("variant AgentEvent::FileChanged", json::required("task_id", &E::task_id),
                         json::required("path", &E::path), json::required("at", &E::at));
}
constexpr auto describe(json::tag<AgentCompleted>) {
  using E = AgentCompleted;
  return json::record<E>("variant AgentEvent::Completed", json::required("task_id", &E::task_id),
                         json::required("summary", &E::summary), json::required("at", &E::at));
}
constexpr auto describe(json::tag<AgentFailed>) {
  using E = AgentFailed;
  return json::record<E>("variant AgentEvent::Failed", json::required("task_id", &E::task_id),
                         json::required("error", &E::error), json::required("at", &E::at));
}
constexpr auto describe(json::tag<AgentCancelled>) {
  using E = AgentCancelled;
  return json::record<E>("variant AgentEvent::Cancelled", json::required("task_id", &E::task_id),
                         json::required("at", &E::at));
}

// Each alternative must have a task_id string and an "at" time under exactly these names, because
// event_task_id() and event_at() read them through generic visitors that would not compile
// otherwise. This is a class derived from the variant, not an alias, and those helpers cast to the
// base before visiting.
struct AgentEvent : std::variant<AgentStarted, AgentProgress, AgentFileChanged, AgentCompleted, AgentFailed,
                                 AgentCancelled> {
  using variant::variant;
  // A default event is a Started one with empty ids. It lets an EventRecord be built before its
  // event is known, and does not mean that a task started.
  AgentEvent() : variant(AgentStarted{}) {}
};

constexpr auto describe(json::tag<AgentEvent>) {
  // An AgentFileChanged is written with "type" set to "file_changed", and event_type() returns
  // that same text. A new alternative has to be added both to the variant and here. Changing a tag
  // would separate stored events, and the type kept beside them, from the code that reads them.
  return json::tagged<AgentEvent>(
      "AgentEvent", "type", json::alternative<AgentStarted>("started"),
      json::alternative<AgentProgress>("progress"), json::alternative<AgentFileChanged>("file_changed"),
      json::alternative<AgentCompleted>("completed"), json::alternative<AgentFailed>("failed"),
      json::alternative<AgentCancelled>("cancelled"));
}

// What the replica keeps beside the stored text: the "type" text, the task and the time.
std::string_view event_type(const AgentEvent& event);
// Both references point into the event passed in, so they must not be kept after it is destroyed
// or assigned a new value.
const std::string& event_task_id(const AgentEvent& event);
const core::UtcTime& event_at(const AgentEvent& event);

// One stored event with its row number, as listed, streamed and broadcast.
struct EventRecord {
  // Kept outside the event, since serialize_event() takes the event alone.
  std::int64_t id = 0;
  AgentEvent event;
};

constexpr auto describe(json::tag<EventRecord>) {
  return json::record<EventRecord>("EventRecord", json::required("id", &EventRecord::id),
                                   json::required("event", &EventRecord::event));
}

// Query of the two event routes.
struct EventsQuery {
  std::int64_t since = 0;
  std::uint64_t limit = 50;
};

constexpr auto describe(json::tag<EventsQuery>) {
  // Both fields fall back to their member initialisers: an empty query gives since 0 and limit 50,
  // and one with only a limit of 200 gives since 0 and limit 200.
  return json::record<EventsQuery>("EventsQuery", json::defaulted("since", &EventsQuery::since),
                                   json::defaulted("limit", &EventsQuery::limit));
}

// ---- installed agents ----

enum class AgentRuntime : std::uint8_t { Local, Docker };

constexpr auto describe(json::tag<AgentRuntime>) {
  // Only these two words are used in JSON. The aliases that parse_runtime_setting() takes, such as
  // "host" or "container", are for settings and are not in this table.
  return json::enumeration<AgentRuntime>({{AgentRuntime::Local, "local"}, {AgentRuntime::Docker, "docker"}});
}

// The loose reading of a runtime setting: trimmed, ASCII case ignored; "host", "local", "process" give
// Local, "docker", "container" give Docker; anything else is not a setting.
std::optional<AgentRuntime> parse_runtime_setting(std::string_view text);

inline constexpr std::string_view kOpenCodeAgent = "opencode";
inline constexpr std::string_view kLocalDeviceId = "local";  // device_id of an agent without identity

// Always written whole; a reader takes a missing runtime as local.
struct AgentInfo {
  std::string agent_id;
  std::string device_id;
  std::string agent_type;
  bool available = false;
  bool authenticated = false;
  AgentRuntime runtime = AgentRuntime::Local;
};

constexpr auto describe(json::tag<AgentInfo>) {
  using I = AgentInfo;
  // available and authenticated are required although the struct gives them defaults; those
  // defaults serve only objects built in code. Just runtime may be missing from the text.
  return json::record<I>(
      "AgentInfo", json::required("agent_id", &I::agent_id), json::required("device_id", &I::device_id),
      json::required("agent_type", &I::agent_type), json::required("available", &I::available),
      json::required("authenticated", &I::authenticated), json::defaulted("runtime", &I::runtime));
}

// ---- worktrees ----

struct WorktreeInfo {
  // The directory in which remove_task_worktree() runs git, so removal does not run from inside
  // the worktree being deleted. list_worktrees() derives it from git's common directory,
  // create_task_worktree() from the top level of the workspace.
  std::string repo;
  // The root joined with the entry's name, so it is absolute only if the root was given that way.
  std::string path;
  std::string branch;  // empty when git names none
};

constexpr auto describe(json::tag<WorktreeInfo>) {
  using W = WorktreeInfo;
  // branch is required, so a worktree without a named branch must carry an empty text here, not a
  // missing field.
  return json::record<W>("WorktreeInfo", json::required("repo", &W::repo), json::required("path", &W::path),
                         json::required("branch", &W::branch));
}

// A file-system path as reply text; fails with "path contains invalid UTF-8 characters".
std::expected<std::string, std::string> path_text(const std::filesystem::path& path);

struct WorktreeRemoveRequest {
  std::string path;
};

constexpr auto describe(json::tag<WorktreeRemoveRequest>) {
  // The path is the sole input: a request cannot name the repository or a branch to delete.
  return json::record<WorktreeRemoveRequest>("WorktreeRemoveRequest",
                                             json::required("path", &WorktreeRemoveRequest::path));
}

// The removal reply: the requested path as sent.
struct WorktreeRemoved {
  std::string removed;
};

constexpr auto describe(json::tag<WorktreeRemoved>) {
  // The path is wrapped in a record, so the reply is an object with a "removed" field and not a
  // bare string.
  return json::record<WorktreeRemoved>("WorktreeRemoved",
                                       json::required("removed", &WorktreeRemoved::removed));
}

}  // namespace kiv::api

#include "cli/grammar.hpp"

#include <tuple>
#include <type_traits>

#include "kiv-args/record.hpp"
#include "kiv-core/version.hpp"

namespace kiv::cli {

namespace {

// Used by enroll's own server option. The global one in Cli's describe carries a longer text, so a
// change of wording has to be made in both places.
constexpr std::string_view kServerExample = "Centre URL, e.g. https://kiv.example.com";
// Shared by init and enroll. For init the default is applied in cmd_init, where a missing name
// becomes default_device_name().
constexpr std::string_view kDeviceName = "Device name (defaults to the hostname)";

// `--limit <LIMIT>`, 32 or 64 bits wide by the field's type.
template <class R, class N>
auto limit(N R::* member, std::string_view default_text) {
  // The record and the number type are both deduced from the member pointer, so a caller names
  // only the field and its default, as in limit(&Files::limit, "100"). Defaults differ between
  // commands and are therefore passed in rather than fixed here.
  return args::option("limit", member).default_text(default_text);
}

// The subcommands without arguments.
constexpr std::tuple kBareCommands{
    args::command<Login>("login", "Authenticate to the centre with this device's key"),
    args::command<Logout>("logout", "Forget the local session token"),
    args::command<Status>("status", "Show local identity, session and replica status"),
    args::command<Dashboard>(
        "dashboard", "Print the local service's status, agents, devices, tasks and memories in panels"),
    args::command<Devices>("devices", "List devices registered to the owner account"),
    args::command<Sync>("sync", "Drain the outbox, then replay new events from the centre"),
    args::command<Watch>("watch", "Follow live events over the WebSocket"),
    args::command<Resume>("resume", "Clear the global emergency stop"),
    args::command<AgentLogin>("agent-login", "Authenticate the Kiv-managed OpenCode instance (interactive)"),
    args::command<Agents>("agents", "List agents available on this device"),
    args::command<Worktrees>("worktrees", "List managed Git worktrees"),
    args::command<voice::Status>("status", "Show voice state, settings and session availability"),
    args::command<voice::Toggle>("toggle", "Enable voice or toggle pause/mute"),
    args::command<voice::Session>("session", "Request a short-lived, redacted voice session status"),
    args::command<ui::Status>("status", "Show the shared UI control state"),
    args::command<ui::Resume>("resume", "Resume a paused task view (does not clear a global stop)"),
    args::command<ui::Stop>("stop", "Engage the independent global emergency stop"),
    args::command<ui::Exit>("exit", "Ask the desktop to close its window"),
    args::command<ui::Sync>("sync", "Drain the outbox and replay the centre log")};

}  // namespace

// The subcommands without arguments, at every level (voice and ui take it in by `using`).
template <class R>
  requires std::is_empty_v<R>
auto describe(args::tag<R>) {
  // The lookup goes by type, and std::get compiles only if that type occurs exactly once in the
  // tuple. A new Bare record without a row, or with two, is therefore a build error. The rows
  // called "status" do not clash, since Status, voice::Status and ui::Status are different types.
  return std::get<args::CommandDesc<R>>(kBareCommands);
}

// Identity, account and devices.

inline auto describe(args::tag<Init>) {
  return args::command<Init>(
      "init", "Create this device's Ed25519 identity", args::option("name", &Init::name).help(kDeviceName),
      args::option("platform", &Init::platform).help("windows, linux, android, server or unknown"),
      args::option("force", &Init::force).help("Replace an existing identity (requires re-enrolment)"));
}
// The hidden alias is what makes init's closing hint work: that hint tells the user to run enroll
// with --token, so the alias and the printed text have to change together. The server field is
// separate from the global Cli::server, although both options share a name.
inline auto describe(args::tag<Enroll>) {
  return args::command<Enroll>("enroll", "Register this device with the centre",
                               args::option("server", &Enroll::server).help(kServerExample),
                               args::option("enrollment_token", &Enroll::enrollment_token)
                                   .hidden_alias("token")
                                   .help("Owner enrolment token (KIV_ENROLLMENT_TOKEN on the server)"),
                               args::option("name", &Enroll::name).help(kDeviceName));
}
// Leaving the argument out has a meaning of its own, this very device, so a default text or a
// required value would change what the bare command does.
inline auto describe(args::tag<Revoke>) {
  return args::command<Revoke>("revoke", "Revoke a device and all of its sessions",
                               args::positional("device_id", &Revoke::device_id)
                                   .help("Device UUID, or the local device when omitted"));
}

// Conversations, sync and the emergency stop.

inline auto describe(args::tag<Send>) {
  return args::command<Send>(
      "send", "Append a message to a shared conversation",
      args::option("conversation", &Send::conversation)
          .help("Conversation UUID (a default one is created if omitted)"),
      args::option("title", &Send::title).help("Title assigned to a newly created conversation"),
      args::positional("text", &Send::text).help("Message text"));
}
inline auto describe(args::tag<Messages>) {
  return args::command<Messages>("messages", "Show messages from the local replica",
                                 args::option("conversation", &Messages::conversation)
                                     .help("Conversation UUID (defaults to the local default conversation)"),
                                 limit(&Messages::limit, "50"));
}
inline auto describe(args::tag<Conversations>) {
  return args::command<Conversations>("conversations", "List conversations present in the local replica",
                                      limit(&Conversations::limit, "50"));
}
// A bare `kiv stop` takes the wider choice, global, which reaches every device; stopping just this
// one needs --scope local. The ui::Stop row in the table is another record and takes no scope.
inline auto describe(args::tag<Stop>) {
  return args::command<Stop>("stop", "Engage the emergency stop",
                             args::option("scope", &Stop::scope)
                                 .default_text("global")
                                 .help("local (this device) or global (every device)"),
                             args::option("reason", &Stop::reason));
}

// The coding agent and its worktrees.

inline auto describe(args::tag<AgentInstall>) {
  return args::command<AgentInstall>(
      "agent-install", "Install a private, isolated OpenCode managed by Kiv",
      args::option("from", &AgentInstall::from)
          .help("Local OpenCode executable to copy (auto-detected on PATH if omitted)"));
}
// One command both shows and sets. The missing argument is what tells the two apart, so a default
// value here would turn each look at the setting into a change of it.
inline auto describe(args::tag<AgentRuntime>) {
  return args::command<AgentRuntime>(
      "agent-runtime", "Show or set the agent runtime (`local` or `docker`)",
      args::positional("runtime", &AgentRuntime::runtime).help("Omit to show the current persisted runtime"));
}
// worktree asks for isolation and worktree_name only supplies the branch suffix; they are separate
// fields, and this row does not tie one to the other. The timeout is counted in seconds, so ten
// minutes is --timeout 600.
inline auto describe(args::tag<AgentTask>) {
  return args::command<AgentTask>(
      "agent-task", "Dispatch work to an agent (runs through kiv-service)",
      args::option("workspace", &AgentTask::workspace)
          .help("Directory to work in (a Git worktree is created when requested)"),
      args::option("project", &AgentTask::project).help("Optional project identifier for orchestration"),
      args::option("agent", &AgentTask::agent).help("Preferred adapter id (defaults to the installed agent)"),
      args::option("worktree", &AgentTask::worktree).help("Run in an isolated Git worktree"),
      args::option("worktree_name", &AgentTask::worktree_name).help("Worktree branch suffix"),
      args::option("timeout", &AgentTask::timeout).help("Kill the task after this many seconds"),
      args::positional("instructions", &AgentTask::instructions).help("Instructions for the agent"));
}
inline auto describe(args::tag<AgentTasks>) {
  return args::command<AgentTasks>("agent-tasks", "List agent tasks", limit(&AgentTasks::limit, "50"));
}
inline auto describe(args::tag<AgentStatus>) {
  return args::command<AgentStatus>("agent-status", "Show one agent task",
                                    args::positional("task_id", &AgentStatus::task_id));
}
// One record serves both uses, the events so far and the running stream; follow selects between
// them.
inline auto describe(args::tag<AgentEvents>) {
  return args::command<AgentEvents>("agent-events", "Show (or follow) a task's progress stream",
                                    args::positional("task_id", &AgentEvents::task_id),
                                    args::option("follow", &AgentEvents::follow));
}
inline auto describe(args::tag<AgentCancel>) {
  return args::command<AgentCancel>("agent-cancel", "Cancel a running task",
                                    args::positional("task_id", &AgentCancel::task_id));
}
// The worktree is addressed by its path, not by the suffix given to agent-task.
inline auto describe(args::tag<WorktreeRemove>) {
  return args::command<WorktreeRemove>("worktree-remove", "Remove a managed Git worktree after review",
                                       args::positional("path", &WorktreeRemove::path));
}

// Memories and their conflicts.

inline auto describe(args::tag<Memories>) {
  return args::command<Memories>("memories", "List remembered facts, decisions and preferences",
                                 limit(&Memories::limit, "100"));
}
// The value is JSON, so a string needs its own quotation marks inside the shell's quoting, while
// 42 or true can be written bare. With kind left out, the memory is stored as a fact.
inline auto describe(args::tag<MemoryAdd>) {
  return args::command<MemoryAdd>(
      "memory-add", "Add or update a memory (value is any JSON value)",
      args::option("kind", &MemoryAdd::kind)
          .default_text("fact")
          .help("Memory kind: fact, project, event, preference, decision or device"),
      args::option("key", &MemoryAdd::key).help("Stable memory key, e.g. \"user.timezone\""),
      args::option("value", &MemoryAdd::value).help("JSON value to store"),
      args::option("summary", &MemoryAdd::summary).help("Optional human-readable summary"),
      args::option("project", &MemoryAdd::project).help("Optional project UUID"));
}
inline auto describe(args::tag<MemorySearch>) {
  return args::command<MemorySearch>("memory-search", "Semantically search memories",
                                     args::positional("query", &MemorySearch::query).help("Search query"),
                                     limit(&MemorySearch::limit, "20"));
}
inline auto describe(args::tag<MemoryExtract>) {
  return args::command<MemoryExtract>("memory-extract", "Extract memories from stored conversation messages",
                                      args::option("conversation", &MemoryExtract::conversation)
                                          .help("Only scan this conversation (defaults to all)"),
                                      limit(&MemoryExtract::limit, "200"));
}
// The field is just called id, so value_name supplies the placeholder that tells the user which
// kind of id is wanted. Positionals such as task_id already say it by their name.
inline auto describe(args::tag<MemoryVersions>) {
  return args::command<MemoryVersions>("memory-versions", "Show every version of a memory item",
                                       args::positional("id", &MemoryVersions::id).value_name("MEMORY_ID"),
                                       limit(&MemoryVersions::limit, "50"));
}
inline auto describe(args::tag<Conflicts>) {
  return args::command<Conflicts>("conflicts", "List open memory conflicts needing review",
                                  limit(&Conflicts::limit, "50"));
}
// The order of the two positionals is the order the user types them in: `kiv conflict-resolve
// CONFLICT_ID merge`. Swapping them here would change the command's usage.
inline auto describe(args::tag<ConflictResolve>) {
  return args::command<ConflictResolve>(
      "conflict-resolve", "Resolve a memory conflict (first, second, merge or dismiss)",
      args::positional("id", &ConflictResolve::id).value_name("CONFLICT_ID"),
      args::positional("choice", &ConflictResolve::choice),
      args::option("field", &ConflictResolve::field).help("Dotted field path for field-level conflicts"));
}

// Files.

inline auto describe(args::tag<Files>) {
  return args::command<Files>("files", "List registered files",
                              args::option("archived", &Files::archived).help("Include archived files"),
                              limit(&Files::limit, "100"));
}
// file_id decides between two cases: without it a new file is registered, with it an existing one
// gains a version. The command's summary mentions the option as --file-id, so renaming it means
// editing that text as well.
inline auto describe(args::tag<FileRegister>) {
  return args::command<FileRegister>(
      "file-register", "Register a file, or create a new version with --file-id",
      args::option("name", &FileRegister::name).help("Display name"),
      args::option("path", &FileRegister::path).help("Local path to read file content from"),
      args::option("file_id", &FileRegister::file_id).help("Existing file id to create a new version of"),
      args::option("mime", &FileRegister::mime), args::option("conversation", &FileRegister::conversation),
      args::option("project", &FileRegister::project));
}
// The id is still unchecked text at this stage; the command's run_command parses it as a UUID and
// reports a bad one.
inline auto describe(args::tag<FileVersions>) {
  return args::command<FileVersions>("file-versions", "Show every version of a file",
                                     args::positional("id", &FileVersions::id).value_name("FILE_ID"),
                                     limit(&FileVersions::limit, "50"));
}
// Unlike the limits, version gets no default text, so the row leaves open which version is meant
// when it is omitted.
inline auto describe(args::tag<FileContent>) {
  return args::command<FileContent>("file-content", "Fetch a file version's content as base64",
                                    args::positional("id", &FileContent::id).value_name("FILE_ID"),
                                    args::option("version", &FileContent::version));
}
// Undone by file-restore with the same id. In the `kiv files` table a file with an archive time is
// marked "(archived)".
inline auto describe(args::tag<FileArchive>) {
  return args::command<FileArchive>("file-archive", "Soft-delete a file (recoverable via file-restore)",
                                    args::positional("id", &FileArchive::id).value_name("FILE_ID"),
                                    args::option("reason", &FileArchive::reason));
}
inline auto describe(args::tag<FileRestore>) {
  return args::command<FileRestore>("file-restore", "Restore a previously archived file",
                                    args::positional("id", &FileRestore::id).value_name("FILE_ID"));
}
// This is the top-level record with a default of 100; voice::History below is a different type
// under `kiv voice`, with a default of 50.
inline auto describe(args::tag<History>) {
  return args::command<History>("history", "Show permanent conversation history",
                                limit(&History::limit, "100"));
}

// Voice.

namespace voice {
using cli::describe;
// Inside this namespace the plain name History means voice::History, and argument-dependent lookup
// on the tag searches here too. Moved out unchanged, the function would redefine the overload
// above.
inline auto describe(args::tag<History>) {
  return args::command<History>("history", "Show saved text-only voice transcripts",
                                limit(&History::limit, "50"));
}
}  // namespace voice

// The group does nothing by itself: a bare `kiv voice` ends in its help, so one of the nested
// commands has to follow.
inline auto describe(args::tag<Voice>) {
  return args::command<Voice>("voice", "Inspect and control the local voice foundation",
                              args::subcommands(&Voice::command));
}

// Control of the shared UI state.

namespace ui {
using cli::describe;
// Within ui the short name Command means this record, not args::Command, the grammar type that
// build_cli returns.
inline auto describe(args::tag<Command>) {
  return args::command<Command>("command", "Send any natural control phrase, e.g. \"pause for 5 min\"",
                                args::positional("text", &Command::text));
}
inline auto describe(args::tag<Tab>) {
  return args::command<Tab>("tab", "Select a dashboard panel by name", args::positional("page", &Tab::page));
}
// The value has to carry words as well as numbers: 40 sets a level, while up and down are
// relative.
inline auto describe(args::tag<Volume>) {
  return args::command<Volume>("volume", "Set volume to 0-100, or say up/down",
                               args::positional("value", &Volume::value));
}
// The unit is chosen by the option, so a minute and a half is --seconds 90 and five minutes is
// --minutes 5. With neither, the pause has no stated length.
inline auto describe(args::tag<Pause>) {
  return args::command<Pause>("pause", "Pause the task view, optionally for a number of seconds or minutes",
                              args::option("seconds", &Pause::seconds),
                              args::option("minutes", &Pause::minutes));
}
// The value name spells out the words to type, since the field's own name would not reveal them.
inline auto describe(args::tag<Motion>) {
  return args::command<Motion>("motion", "Switch reduced motion on or off",
                               args::positional("mode", &Motion::mode).value_name("LOW|FULL"));
}
// Not the Voice group of the top level, which opens nested commands; this record takes a single
// action word.
inline auto describe(args::tag<Voice>) {
  return args::command<Voice>(
      "voice", "Control voice listening",
      args::positional("action", &Voice::action).value_name("ON|OFF|TOGGLE|PAUSE|RESUME"));
}
}  // namespace ui

inline auto describe(args::tag<Ui>) {
  return args::command<Ui>("ui", "Let KIV control its own UI with text or voice-derived commands",
                           args::subcommands(&Ui::command));
}

// The root of the grammar. Reading follows the order declared here, server, plain and then the
// command, so that order also decides which failure is met first.
inline auto describe(args::tag<Cli>) {
  return args::command<Cli>("kiv", "Kiv — one identity, many devices (terminal client)",
                            args::option("server", &Cli::server)
                                .global()
                                .help("Centre URL, e.g. https://kiv.example.com (overrides saved settings)"),
                            args::option("plain", &Cli::plain)
                                .global()
                                .help("Disable ANSI styling (automatic when stdout is not a terminal)"),
                            args::subcommands(&Cli::command))
      .with_version(core::kVersion);
}

const args::Command& build_cli() {
  // A function-local static is built on the first call, safely even with several threads, and
  // lives until the process ends. Callers may therefore keep the reference, and parsing and
  // refusals work from the same object.
  static const args::Command grammar = args::grammar<Cli>();
  return grammar;
}

std::variant<Cli, args::Exit> read_cli(args::Matches matches, std::span<const char* const> argv) {
  auto cli = args::read<Cli>(matches);
  // The refusal needs the grammar and the original argv besides the error, which is why argv is
  // passed along even though the matches are already made.
  if (!cli) return args::refusal(build_cli(), argv, cli.error());
  return std::move(*cli);
}

std::variant<Cli, args::Exit> parse_cli(std::span<const char* const> argv) {
  auto parsed = args::parse(build_cli(), argv);
  // Help, version and refusals leave here, before a record is read; the Exit is moved out of the
  // local variant.
  if (auto* exit = std::get_if<args::Exit>(&parsed)) return std::move(*exit);
  // With Exit ruled out, the matches are moved on, so parsed must not be used afterwards.
  return read_cli(std::get<args::Matches>(std::move(parsed)), argv);
}

}  // namespace kiv::cli

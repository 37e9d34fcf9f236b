/*
 * Holds a parsed command line as plain values, without behaviour beyond comparison. One record
 * type stands for each subcommand, and a variant in the top record holds the chosen one, so the
 * type of the held record selects the run_command overload. The voice and ui groups nest a second
 * variant inside one record of the outer variant. Optional fields keep "not given" apart from an
 * empty text, and the command bodies rely on that difference.
 */
#pragma once
// The parsed command line of kiv: the two global options and exactly one subcommand with its
// arguments. Every field is named after the argument that fills it. Identifiers, paths and word
// choices are plain text here; the commands check them.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kiv::cli {

using Text = std::string;
using OptionalText = std::optional<std::string>;
using Words = std::vector<std::string>;

// The base of a subcommand without arguments: `struct Login : Bare<Login> {};`.
template <class Self>
struct Bare {
  // With no members, two records of the same command are equal. Since Self gives each command its
  // own base, comparing two different commands does not compile.
  bool operator==(const Bare&) const = default;
};

// Records with fields declare their own comparison; the variants and Cli need one on every
// alternative for theirs to work.
struct Init {
  OptionalText name;
  OptionalText platform;
  bool force = false;
  bool operator==(const Init&) const = default;
};
struct Enroll {
  Text server;
  Text enrollment_token;
  OptionalText name;
  bool operator==(const Enroll&) const = default;
};
struct Login : Bare<Login> {};
struct Logout : Bare<Logout> {};
// Inside kiv::cli the bare name Status means this command; the result type of the bodies is
// written core::Status.
struct Status : Bare<Status> {};
struct Dashboard : Bare<Dashboard> {};
struct Devices : Bare<Devices> {};
struct Revoke {
  OptionalText device_id;
  bool operator==(const Revoke&) const = default;
};

struct Send {
  OptionalText conversation;
  OptionalText title;
  Words text;
  bool operator==(const Send&) const = default;
};
struct Messages {
  OptionalText conversation;
  // 32 bits wide here and in Conversations, while the other limits in this header have 64. The
  // zero only gives a default-built record a definite value.
  std::uint32_t limit = 0;
  bool operator==(const Messages&) const = default;
};
struct Conversations {
  std::uint32_t limit = 0;
  bool operator==(const Conversations&) const = default;
};
struct Sync : Bare<Sync> {};
struct Watch : Bare<Watch> {};
struct Stop {
  Text scope;
  OptionalText reason;
  bool operator==(const Stop&) const = default;
};
struct Resume : Bare<Resume> {};

// Without from, the install command searches PATH.
struct AgentInstall {
  OptionalText from;
  bool operator==(const AgentInstall&) const = default;
};
struct AgentLogin : Bare<AgentLogin> {};
struct AgentRuntime {
  // Absent means show the current runtime; present means store it and have the service reload.
  OptionalText runtime;
  bool operator==(const AgentRuntime&) const = default;
};
struct Agents : Bare<Agents> {};
// Copied field by field into the request of agent-task, so a new field here has no effect until
// that body passes it on.
struct AgentTask {
  Text workspace;
  OptionalText project;
  OptionalText agent;
  bool worktree = false;
  OptionalText worktree_name;
  std::optional<std::uint64_t> timeout;
  // Kept as separate words; the command body joins them with single spaces.
  Words instructions;
  bool operator==(const AgentTask&) const = default;
};
struct AgentTasks {
  // Sent to the service as the limit query parameter, unchanged.
  std::uint64_t limit = 0;
  bool operator==(const AgentTasks&) const = default;
};
struct AgentStatus {
  Text task_id;
  bool operator==(const AgentStatus&) const = default;
};
struct AgentEvents {
  Text task_id;
  // False lists the stored events once, true stays on the live stream.
  bool follow = false;
  bool operator==(const AgentEvents&) const = default;
};
struct AgentCancel {
  Text task_id;
  bool operator==(const AgentCancel&) const = default;
};
struct Worktrees : Bare<Worktrees> {};
struct WorktreeRemove {
  Text path;
  bool operator==(const WorktreeRemove&) const = default;
};

struct Memories {
  std::uint64_t limit = 0;
  bool operator==(const Memories&) const = default;
};
struct MemoryAdd {
  Text kind;
  Text key;
  Text value;
  OptionalText summary;
  OptionalText project;
  bool operator==(const MemoryAdd&) const = default;
};
struct MemorySearch {
  Words query;
  std::uint64_t limit = 0;
  bool operator==(const MemorySearch&) const = default;
};
struct MemoryExtract {
  OptionalText conversation;
  std::uint64_t limit = 0;
  bool operator==(const MemoryExtract&) const = default;
};
struct MemoryVersions {
  Text id;
  std::uint64_t limit = 0;
  bool operator==(const MemoryVersions&) const = default;
};
struct Conflicts {
  std::uint64_t limit = 0;
  bool operator==(const Conflicts&) const = default;
};
struct ConflictResolve {
  Text id;
  Text choice;
  OptionalText field;
  bool operator==(const ConflictResolve&) const = default;
};

struct Files {
  bool archived = false;
  std::uint64_t limit = 0;
  bool operator==(const Files&) const = default;
};
struct FileRegister {
  Text name;
  Text path;
  OptionalText file_id;
  OptionalText mime;
  OptionalText conversation;
  OptionalText project;
  bool operator==(const FileRegister&) const = default;
};
struct FileVersions {
  Text id;
  std::uint64_t limit = 0;
  bool operator==(const FileVersions&) const = default;
};
struct FileContent {
  Text id;
  // Absent is distinct from version 0.
  std::optional<std::uint32_t> version;
  bool operator==(const FileContent&) const = default;
};
struct FileArchive {
  Text id;
  OptionalText reason;
  bool operator==(const FileArchive&) const = default;
};
struct FileRestore {
  Text id;
  bool operator==(const FileRestore&) const = default;
};
struct History {
  std::uint64_t limit = 0;
  bool operator==(const History&) const = default;
};

namespace voice {
// The namespace lets the group reuse names such as Status and History; these are types of their
// own, unrelated to the outer commands.
struct Status : Bare<Status> {};
struct Toggle : Bare<Toggle> {};
struct Session : Bare<Session> {};
struct History {
  std::uint64_t limit = 0;
  bool operator==(const History&) const = default;
};
}  // namespace voice

using VoiceCommand = std::variant<voice::Status, voice::Toggle, voice::Session, voice::History>;

namespace ui {
struct Status : Bare<Status> {};
struct Command {
  Words text;
  bool operator==(const Command&) const = default;
};
struct Tab {
  Text page;
  bool operator==(const Tab&) const = default;
};
struct Volume {
  Text value;
  bool operator==(const Volume&) const = default;
};
// Either, both or neither, as given.
struct Pause {
  std::optional<std::uint64_t> seconds;
  std::optional<std::uint64_t> minutes;
  bool operator==(const Pause&) const = default;
};
// The name inside Bare already means ui::Resume, because a class name is known from its own head
// onwards. The outer Resume is not involved, and the same holds for Status, Stop and Sync here.
struct Resume : Bare<Resume> {};
struct Stop : Bare<Stop> {};
struct Exit : Bare<Exit> {};
struct Motion {
  Text mode;
  bool operator==(const Motion&) const = default;
};
struct Sync : Bare<Sync> {};
struct Voice {
  Text action;
  bool operator==(const Voice&) const = default;
};
}  // namespace ui

using UiCommand = std::variant<ui::Status, ui::Command, ui::Tab, ui::Volume, ui::Pause, ui::Resume, ui::Stop,
                               ui::Exit, ui::Motion, ui::Sync, ui::Voice>;

// Wraps the group's variant in one type, so the outer variant has a single entry for voice and
// dispatch goes in two steps. A default-built record holds voice::Status, the first alternative.
struct Voice {
  VoiceCommand command;
  bool operator==(const Voice&) const = default;
};
// Built like Voice; ui::Voice is one of its alternatives and a different type from the record
// above.
struct Ui {
  UiCommand command;
  bool operator==(const Ui&) const = default;
};

// In the order of the help listing.
using CliCommand =
    std::variant<Init, Enroll, Login, Logout, Status, Dashboard, Devices, Revoke, Send, Messages,
                 Conversations, Sync, Watch, Stop, Resume, AgentInstall, AgentLogin, AgentRuntime, Agents,
                 AgentTask, AgentTasks, AgentStatus, AgentEvents, AgentCancel, Worktrees, WorktreeRemove,
                 Memories, MemoryAdd, MemorySearch, MemoryExtract, MemoryVersions, Conflicts, ConflictResolve,
                 Files, FileRegister, FileVersions, FileContent, FileArchive, FileRestore, History, Voice,
                 Ui>;

// A default-built Cli holds Init, the first alternative of CliCommand, so the parser's choice must
// be assigned before dispatch. Two values are equal only if both options match and the same
// subcommand is held with equal arguments.
struct Cli {
  OptionalText server;  // the global --server
  bool plain = false;   // the global --plain
  CliCommand command;
  bool operator==(const Cli&) const = default;
};

}  // namespace kiv::cli

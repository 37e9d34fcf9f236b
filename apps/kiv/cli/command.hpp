/*
 * Holds a parsed command line as plain data: one small record for each subcommand, gathered in the
 * variant CliCommand, which Cli carries beside the global options. The voice and ui commands nest
 * a second variant inside their record, so a command such as ui::Tab is reached through Cli, Ui
 * and UiCommand in turn. The bodies elsewhere are overloads of run_command chosen by the record's
 * type, so even a record without fields says which command was given. One constrained operator==
 * serves all the records, and membership in a variant is what admits a type to it.
 */
#pragma once
// The parsed command line of kiv: the two global options and exactly one subcommand with its
// arguments. Every field is named after the argument that fills it. Identifiers, paths and word
// choices are plain text here; the commands check them.

#include <boost/pfr/ops_fields.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace kiv::cli {

using Text = std::string;
using OptionalText = std::optional<std::string>;
using Words = std::vector<std::string>;

struct Init {
  OptionalText name;
  OptionalText platform;
  bool force = false;
};
struct Enroll {
  Text server;
  Text enrollment_token;
  OptionalText name;
};
struct Login {};
struct Logout {};
struct Status {};
struct Dashboard {};
struct Devices {};
struct Revoke {
  OptionalText device_id;
};

// The text arrives as separate words, as the command line split them.
struct Send {
  OptionalText conversation;
  OptionalText title;
  Words text;
};
struct Messages {
  OptionalText conversation;
  std::uint32_t limit = 0;
};
struct Conversations {
  std::uint32_t limit = 0;
};
struct Sync {};
struct Watch {};
struct Stop {
  Text scope;
  OptionalText reason;
};
struct Resume {};

struct AgentInstall {
  OptionalText from;
};
struct AgentLogin {};
// No value asks for the current setting; a value chooses a new one.
struct AgentRuntime {
  OptionalText runtime;
};
struct Agents {};
// The optional fields stay empty when their argument was not given, which keeps "not given" apart
// from an empty text or a zero.
struct AgentTask {
  Text workspace;
  OptionalText project;
  OptionalText agent;
  bool worktree = false;
  OptionalText worktree_name;
  std::optional<std::uint64_t> timeout;
  Words instructions;
};
struct AgentTasks {
  std::uint64_t limit = 0;
};
struct AgentStatus {
  Text task_id;
};
struct AgentEvents {
  Text task_id;
  bool follow = false;
};
struct AgentCancel {
  Text task_id;
};
struct Worktrees {};
struct WorktreeRemove {
  Text path;
};

struct Memories {
  std::uint64_t limit = 0;
};
struct MemoryAdd {
  Text kind;
  Text key;
  Text value;
  OptionalText summary;
  OptionalText project;
};
struct MemorySearch {
  Words query;
  std::uint64_t limit = 0;
};
struct MemoryExtract {
  OptionalText conversation;
  std::uint64_t limit = 0;
};
struct MemoryVersions {
  Text id;
  std::uint64_t limit = 0;
};
struct Conflicts {
  std::uint64_t limit = 0;
};
struct ConflictResolve {
  Text id;
  Text choice;
  OptionalText field;
};

struct Files {
  bool archived = false;
  std::uint64_t limit = 0;
};
struct FileRegister {
  Text name;
  Text path;
  OptionalText file_id;
  OptionalText mime;
  OptionalText conversation;
  OptionalText project;
};
struct FileVersions {
  Text id;
  std::uint64_t limit = 0;
};
struct FileContent {
  Text id;
  std::optional<std::uint32_t> version;
};
struct FileArchive {
  Text id;
  OptionalText reason;
};
struct FileRestore {
  Text id;
};
struct History {
  std::uint64_t limit = 0;
};

namespace voice {
// Same short names as records of the outer namespace, but distinct types: voice::Status and Status
// select different commands.
struct Status {};
struct Toggle {};
struct Session {};
struct History {
  std::uint64_t limit = 0;
};
}  // namespace voice

using VoiceCommand = std::variant<voice::Status, voice::Toggle, voice::Session, voice::History>;

namespace ui {
struct Status {};
struct Command {
  Words text;
};
struct Tab {
  Text page;
};
struct Volume {
  Text value;
};
// Either, both or neither, as given.
struct Pause {
  std::optional<std::uint64_t> seconds;
  std::optional<std::uint64_t> minutes;
};
struct Resume {};
struct Stop {};
struct Exit {};
struct Motion {
  Text mode;
};
struct Sync {};
struct Voice {
  Text action;
};
}  // namespace ui

using UiCommand = std::variant<ui::Status, ui::Command, ui::Tab, ui::Volume, ui::Pause, ui::Resume, ui::Stop,
                               ui::Exit, ui::Motion, ui::Sync, ui::Voice>;

// Stands after VoiceCommand because a member needs a complete type, and before CliCommand for the
// same reason.
struct Voice {
  VoiceCommand command;
};
struct Ui {
  UiCommand command;
};

// In the order of the help listing.
using CliCommand =
    std::variant<Init, Enroll, Login, Logout, Status, Dashboard, Devices, Revoke, Send, Messages,
                 Conversations, Sync, Watch, Stop, Resume, AgentInstall, AgentLogin, AgentRuntime, Agents,
                 AgentTask, AgentTasks, AgentStatus, AgentEvents, AgentCancel, Worktrees, WorktreeRemove,
                 Memories, MemoryAdd, MemorySearch, MemoryExtract, MemoryVersions, Conflicts, ConflictResolve,
                 Files, FileRegister, FileVersions, FileContent, FileArchive, FileRestore, History, Voice,
                 Ui>;

// A default-constructed Cli holds Init, the first alternative of the variant.
struct Cli {
  OptionalText server;  // the global --server
  bool plain = false;   // the global --plain
  CliCommand command;
};

// False for anything that is not a std::variant; the specialisation below handles those.
template <class R, class Variant>
inline constexpr bool kAlternative = false;
// Compares R with each alternative in turn: Login is one of CliCommand, while ui::Tab is not and
// is found in UiCommand only.
template <class R, class... A>
inline constexpr bool kAlternative<R, std::variant<A...>> = (std::is_same_v<R, A> || ...);

// Every record of the command line compares member by member.
template <class R>
  requires std::is_same_v<R, Cli> || kAlternative<R, CliCommand> || kAlternative<R, VoiceCommand> ||
           kAlternative<R, UiCommand>
constexpr bool operator==(const R& a, const R& b) {
  // Fields compare with their own ==. For Cli that reaches the variant, which first compares which
  // alternative is held and then calls this operator again for the record inside. Two records
  // without fields are equal.
  return boost::pfr::eq_fields(a, b);
}

// The subcommands' own records compare so too.
namespace voice {
using cli::operator==;
}  // namespace voice
namespace ui {
using cli::operator==;
}  // namespace ui

}  // namespace kiv::cli

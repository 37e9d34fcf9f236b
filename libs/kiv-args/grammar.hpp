#pragma once
// The description of a command line: a tree of commands, each with its options and positionals.
//
// Conventions every grammar follows: options are long-only; an argument's id is the name of the
// record field it fills, its long option is the id with "-" for "_", and its value name is the id in
// upper case unless given. A command that has subcommands requires one and shows its help when
// nothing follows it. Every command has -h and --help; the top level has -V and --version when it has
// a version, and commands with subcommands have a `help` subcommand.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::args {

enum class ValueKind : std::uint8_t {
  flag,    // no value; on when given
  text,    // one value, any text
  number,  // one value: decimal digits with an optional leading "+", at most `max`
  words,   // positional only: every remaining positional word, one element each
};

struct Arg {
  std::string_view id;
  ValueKind kind = ValueKind::text;
  bool positional = false;
  bool required = false;
  // Declared on the top level and accepted at every depth below it, counted once across levels.
  bool global = false;
  std::uint64_t max = 0;        // largest number accepted (number kind)
  std::string_view value_name;  // empty: the id in upper case
  std::string_view help;
  std::optional<std::string_view> default_text;  // filled in when the argument is absent
  std::string_view hidden_alias;                 // a second long name, accepted and never shown
};

struct Command {
  std::string_view name;
  std::string_view about;
  std::string_view version;  // top level only; empty: no version option
  std::vector<Arg> args;
  std::vector<Command> subcommands;
};

// "--enrollment-token" for the id "enrollment_token".
std::string long_option(const Arg& arg);
// The value name as help shows it: "ENROLLMENT_TOKEN", or the one the grammar gives.
std::string value_name(const Arg& arg);
// The argument as usage and messages show it: "--name <NAME>", "--force", "<TEXT>...", "[DEVICE_ID]".
std::string shown(const Arg& arg);
// True when `name` (after "--") names the argument, by its long name or its hidden alias.
bool has_long_name(const Arg& arg, std::string_view name);
// True when the command declares an option of its own with the id of the top level's global one,
// which then takes the global one's place there.
bool shadows(const Command& command, const Arg& global);

}  // namespace kiv::args

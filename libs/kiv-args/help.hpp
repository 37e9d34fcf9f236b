#pragma once
// The texts of the parser: help pages, usage lines, refusals.

#include <string>
#include <string_view>

#include "kiv-args/grammar.hpp"

namespace kiv::args {

// `path` is how the command is reached: the program name, then the subcommand names ("kiv voice").
// The top level's global arguments belong to every command below it, unless the command declares an
// argument of the same name.
std::string usage_line(const Command& command, std::string_view path);
std::string help_text(const Command& root, const Command& command, std::string_view path);
// The help of the `help` subcommand itself.
std::string help_subcommand_text(std::string_view path);
// "error: {problem}", the usage line and a pointer to --help.
std::string refusal_text(const Command& command, std::string_view path, std::string_view problem);
std::string version_text(const Command& root);

// The problems refusals state, by the parser and by the reading of matches into records.
// "the following required argument was not provided: {id}"
std::string missing_argument(std::string_view id);
std::string missing_subcommand();
std::string unknown_subcommand(std::string_view name);
// "invalid value '{text}' for '{shown}': {reason}"
std::string unreadable_number(const Arg& arg, std::string_view text, std::string_view reason);

}  // namespace kiv::args

#pragma once
// The one command-line parser of the programs.
//
// Fixed rules: a word that begins with "-" is an option (a lone "-" apart) unless it follows "--";
// an option's value is the text after "=" or the next word; a flag takes no value; each option is
// given at most once, a global one counted across levels; numbers are decimal with an optional "+";
// a word that is not UTF-8 is refused. Help and version on request end the parse with status 0,
// every refusal with status 2.

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "kiv-args/grammar.hpp"
#include "kiv-args/matches.hpp"

namespace kiv::args {

inline constexpr int kRefusedStatus = 2;

// The end of the process the command line asks for in place of a run: help or version on request
// (status 0, for standard output), or a refusal or the help shown for a bare command (status 2, for
// standard error). The text ends with a line end.
struct Exit {
  std::string text;
  int status = 0;
};

// `argv` includes the program's own path; its file name is the program name in usage lines.
std::variant<Matches, Exit> parse(const Command& root, std::span<const char* const> argv);

// A refusal met after parsing (while reading the matches into records), in the parser's own form,
// against the top level.
Exit refusal(const Command& root, std::span<const char* const> argv, std::string_view problem);

}  // namespace kiv::args

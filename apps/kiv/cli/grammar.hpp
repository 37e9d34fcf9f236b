#pragma once
// The grammar of kiv and the reading of a command line into Cli. One table (grammar.cpp) drives the
// parsing, the help, the refusals and the reading.

#include <span>
#include <variant>

#include "cli/command.hpp"
#include "kiv-args/matches.hpp"
#include "kiv-args/parse.hpp"

namespace kiv::cli {

// The whole grammar: the top level with its global options and the 42 subcommands.
const args::Command& build_cli();

// `argv` is the process's, its program path first. Yields the parsed command line, or the end it
// asks for instead: help or version on request, the help of a bare `kiv`, `kiv voice` or `kiv ui`,
// or a refusal.
std::variant<Cli, args::Exit> parse_cli(std::span<const char* const> argv);

// Reads accepted matches into Cli: `server`, then `plain`, then the command. A failure (which only
// matches not made by the parser from this grammar can meet) is a refusal like the parser's.
std::variant<Cli, args::Exit> read_cli(args::Matches matches, std::span<const char* const> argv);

}  // namespace kiv::cli

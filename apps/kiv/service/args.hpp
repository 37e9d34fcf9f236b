#pragma once
// The command line of kiv-service: --bind, --sync-interval-secs, --no-watch, and the usual --help and
// --version.

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "kiv-args/parse.hpp"
#include "kiv-local-client/address.hpp"

namespace kiv::service {

struct Args {
  std::string bind = std::string(local_client::kDefaultBind);
  std::uint64_t sync_interval_secs = 15;
  bool no_watch = false;
};

// The end of the process that the command line asks for: text for standard output (help, version,
// status 0) or standard error (a mistake, status 2).
using ParseExit = args::Exit;

// `argv` includes the program's own path; its file name is the program name in the usage line.
std::variant<Args, ParseExit> parse_args(std::span<const char* const> argv);

}  // namespace kiv::service

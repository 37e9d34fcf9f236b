#pragma once
// Structured logging with a filter from the environment.
//
// A filter is a comma-separated list of directives: "level" sets the default, "target=level" sets the
// level of a target and of every target below it ("kiv::local" covers "kiv::local::sync"); the most
// specific directive wins. Levels: trace, debug, info, warn, error, off.
// init() reads the filter from KIV_LOG, falling back to the program's built-in default.

#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>

namespace kiv::log {

// Installs the filter (KIV_LOG when set and valid, else default_filter). Log lines go to stderr.
void init(std::string_view default_filter);

// Replaces the filter (tests; programs call init()).
void set_filter(std::string_view filter);

// The logger of a target such as "kiv::local" or "http"; its level follows the filter.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// The level a filter gives to a target (exposed for tests).
spdlog::level::level_enum level_for(std::string_view filter, std::string_view target);

}  // namespace kiv::log

#pragma once
// The one line with which the command line reports a failed command.

#include <string>

#include "kiv-core/error.hpp"

namespace kiv::cli {

// "✗ kiv: " and the error's message followed by each cause after ": ", painted red when styling is
// on. The chain quotes outside texts, so it is made safe for the terminal. No line end.
std::string error_line(const core::Error& error);

}  // namespace kiv::cli

#pragma once
// The control-phrase parser: one short command text, typed or spoken, becomes exactly one intent, by
// fixed phrase tables, substring tests and a few number rules. Pure: no state, clock or I/O.

#include <expected>
#include <string>
#include <string_view>

#include "kiv-api/ui.hpp"

namespace kiv::control {

inline constexpr std::string_view kEmptyCommand = "empty control command";
inline constexpr std::string_view kUnrecognisedCommand = "unrecognised control command: ";

// The intent of a command text, or the refusal: kEmptyCommand, or kUnrecognisedCommand followed by
// the text trimmed of white space, in the caller's case.
std::expected<api::ControlIntent, std::string> parse_control_command(std::string_view text);

}  // namespace kiv::control

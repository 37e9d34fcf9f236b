/*
 * Turns times and JSON values into display text. created_updated_line takes both of its times from
 * seconds_text, so a change to that pattern shows there too.
 */
#include "cli/record_text.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"

namespace kiv::cli {

std::string seconds_text(const core::UtcTime& t) {
  return core::utc_pattern_text(t, "%Y-%m-%d %H:%M:%S");
}

std::string value_text(const json::Value& value) {
  return json::to_text(value);
}

std::string created_updated_line(const core::UtcTime& created, const core::UtcTime& updated) {
  return fmt::format("    created {} UTC · updated {} UTC", seconds_text(created), seconds_text(updated));
}

}  // namespace kiv::cli

/*
 * Builds error text in layers: with_path puts the path before text(), which appends a position
 * only when line is nonzero.
 */
#include "json/error.hpp"

#include <fmt/format.h>

namespace kiv::json {

std::string ReadError::text() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string ReadError::with_path() const {
  if (path.empty()) return text();
  return path + ": " + text();
}

}  // namespace kiv::json

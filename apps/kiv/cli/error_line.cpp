/*
 * Flattens an error chain into one styled line, cleaned before painting.
 */
#include "cli/error_line.hpp"

#include "cli/style.hpp"
#include "cli/terminal_text.hpp"

namespace kiv::cli {

std::string error_line(const core::Error& error) {
  return style_error(terminal_safe("kiv: " + error.joined()));
}

}  // namespace kiv::cli

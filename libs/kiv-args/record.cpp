/*
 * Words the problems met while matches are read into records, each as bare text without the
 * "error: " and usage line that `refusal` puts around one.
 */
#include "kiv-args/record.hpp"

namespace kiv::args::detail {

std::string missing_argument(std::string_view id) {
  return fmt::format("the following required argument was not provided: {}", id);
}

std::string missing_subcommand() {
  return "a subcommand is required but one was not provided";
}

std::string unknown_subcommand(std::string_view name) {
  return fmt::format("the subcommand '{}' wasn't recognized", name);
}

// Has the same form as the parser's own refusal of a bad number.
std::string unreadable_number(const Arg& arg, std::string_view text, std::string_view reason) {
  return fmt::format("invalid value '{}' for '{}': {}", text, shown(arg), reason);
}

}  // namespace kiv::args::detail

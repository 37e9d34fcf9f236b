/*
 * Reads UUID words from the command line, with parse_uuid_arg handling only the absent case and
 * leaving parsing and error text to parse_uuid_word.
 */
#include "cli/uuid_arg.hpp"

#include <fmt/format.h>

namespace kiv::cli {

core::Result<core::Uuid> parse_uuid_word(std::string_view text, std::string_view word) {
  auto parsed = core::parse_uuid_text(text);
  if (!parsed)
    return core::fail(core::Error(std::move(parsed.error())).context(fmt::format("invalid {} UUID", word)));
  return *parsed;
}

core::Result<std::optional<core::Uuid>> parse_uuid_arg(const std::optional<std::string>& text,
                                                       std::string_view word) {
  // Absence is a success holding nothing; an empty string still goes to the parser.
  if (!text) return std::optional<core::Uuid>{};
  auto parsed = parse_uuid_word(*text, word);
  if (!parsed) return core::fail(std::move(parsed.error()));
  return std::optional<core::Uuid>(*parsed);
}

}  // namespace kiv::cli

#pragma once
// Identifier arguments: read before any request, in any standard UUID form and either case, and sent
// or printed in hyphenated lower case.

#include <optional>
#include <string>
#include <string_view>

#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"

namespace kiv::cli {

// "invalid {word} UUID" above the parser's reason ("invalid device UUID").
core::Result<core::Uuid> parse_uuid_word(std::string_view text, std::string_view word);

// No text gives no identifier; a text is read by parse_uuid_word.
core::Result<std::optional<core::Uuid>> parse_uuid_arg(const std::optional<std::string>& text,
                                                       std::string_view word);

}  // namespace kiv::cli

#pragma once
// The page vocabulary: the page ids of the UI state and the words that name them.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::control {

inline constexpr std::array<std::string_view, 7> kPageIds{"VOICE",   "TASKS", "AGENTS",      "MEMORY",
                                                          "DEVICES", "POWER", "CONVERSATION"};

// The page id of a page word or one of its synonyms ("mic" and "microphone" give "VOICE", "queue"
// gives "TASKS"), trimmed of white space and with ASCII case ignored; none for any other word.
std::optional<std::string> canonical_page(std::string_view word);

}  // namespace kiv::control

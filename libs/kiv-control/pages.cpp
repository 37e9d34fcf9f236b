/*
 * Maps a spoken page word to its page id by looking for the trimmed, lower-cased word in a table
 * of synonyms.
 */
#include "kiv-control/pages.hpp"

#include <algorithm>

#include "kiv-core/text.hpp"

namespace kiv::control {

namespace {

struct PageWords {
  std::string_view id;
  std::array<std::string_view, 7> words;  // unused slots are empty
};

// Keys are compared whole and in lower case, so entries must be lower case and "my tasks" matches
// nothing.
constexpr std::array<PageWords, 7> kPages{{
    {"VOICE", {"mic", "voice", "audio", "listen", "listening", "microphone"}},
    {"TASKS", {"task", "tasks", "queue"}},
    {"AGENTS", {"agent", "agents", "worker", "workers"}},
    {"MEMORY", {"memory", "memories", "recall", "remember"}},
    {"DEVICES", {"device", "devices", "network", "hardware"}},
    {"POWER", {"power", "setting", "settings", "policy", "config", "configuration", "emergency"}},
    {"CONVERSATION", {"chat", "messages", "conversation", "conversations"}},
}};

}  // namespace

std::optional<std::string> canonical_page(std::string_view word) {
  auto key = core::ascii_lower(core::trim_white_space(word));
  // Without this, an empty key would equal the unused slot in the first row and give "VOICE".
  if (key.empty()) return std::nullopt;
  for (const auto& page : kPages)
    if (std::ranges::find(page.words, key) != page.words.end()) return std::string(page.id);
  return std::nullopt;
}

}  // namespace kiv::control

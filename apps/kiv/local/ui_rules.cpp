/*
 * Holds the rules that change the shared UI state, as plain functions over a state and a time the
 * caller passes in, with no clock or lock of their own. Patches and the end of a timed pause both
 * finish in advance_revision, so a real change raises the revision once and stamps the time, while
 * a call that changes nothing leaves both alone. Page words go through a fixed synonym table
 * before they reach the state.
 */
#include "local/ui_rules.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "kiv-core/text.hpp"

namespace kiv::local {

namespace {

struct PageWords {
  std::string_view id;
  std::array<std::string_view, 7> words;  // unused slots are empty
};

// Words must be lower case, since canonical_page compares them with a lowered key. The first row
// that holds a word wins.
constexpr std::array<PageWords, 7> kPages{{
    {"VOICE", {"mic", "voice", "audio", "listen", "listening", "microphone"}},
    {"TASKS", {"task", "tasks", "queue"}},
    {"AGENTS", {"agent", "agents", "worker", "workers"}},
    {"MEMORY", {"memory", "memories", "recall", "remember"}},
    {"DEVICES", {"device", "devices", "network", "hardware"}},
    {"POWER", {"power", "setting", "settings", "policy", "config", "configuration", "emergency"}},
    {"CONVERSATION", {"chat", "messages", "conversation", "conversations"}},
}};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

api::UiState new_ui_state(const core::UtcTime& now) {
  api::UiState ui;
  ui.updated_at = now;
  return ui;
}

std::optional<std::string> canonical_page(std::string_view word) {
  auto key = ascii_lower(core::trim_white_space(word));
  // An empty key would equal the unused slots of the table: the first row has six words for seven
  // slots, so blank input would come back as "VOICE".
  if (key.empty()) return std::nullopt;
  for (const auto& page : kPages) {
    for (auto w : page.words) {
      if (w == key) return std::string(page.id);
    }
  }
  return std::nullopt;
}

void advance_revision(api::UiState& ui, const core::UtcTime& now) {
  if (ui.revision != std::numeric_limits<std::uint64_t>::max()) ++ui.revision;
  ui.updated_at = now;
}

bool expire_pause(api::UiState& ui, const core::UtcTime& now) {
  if (!ui.paused || !ui.pause_until || *ui.pause_until > now) return false;
  ui.paused = false;
  ui.pause_until.reset();
  ui.last_intent = std::string(kPauseElapsedIntent);
  advance_revision(ui, now);
  return true;
}

bool apply_patch(api::UiState& ui, const api::UiStatePatch& patch, const core::UtcTime& now) {
  bool changed = false;
  if (patch.page) {
    // A word outside the table is kept, upper-cased but not trimmed: "settings" gives "POWER",
    // while " foo" gives " FOO".
    auto page = canonical_page(*patch.page).value_or(ascii_upper(*patch.page));
    if (page != ui.page) {
      ui.page = std::move(page);
      changed = true;
    }
  }
  if (patch.paused && *patch.paused != ui.paused) {
    ui.paused = *patch.paused;
    // Resuming drops the end time, so it cannot cut short a later pause that was meant to have
    // none.
    if (!ui.paused) ui.pause_until.reset();
    changed = true;
  }
  if (patch.low_motion && *patch.low_motion != ui.low_motion) {
    ui.low_motion = *patch.low_motion;
    changed = true;
  }
  if (patch.volume) {
    // Values above 100 are clamped, not refused: 250 becomes 100, and counts as no change if the
    // volume is 100 already.
    auto volume = std::min<std::uint8_t>(*patch.volume, 100);
    if (volume != ui.volume) {
      ui.volume = volume;
      changed = true;
    }
  }
  // An acknowledgement of any request but the current one is ignored, so a late one cannot clear a
  // newer request.
  if (patch.exit_ack && ui.exit_request && *patch.exit_ack == *ui.exit_request) {
    ui.exit_request.reset();
    ui.exit_requested_at.reset();
    changed = true;
  }
  // One patch adds one to the revision, however many members it changed.
  if (changed) advance_revision(ui, now);
  return changed;
}

}  // namespace kiv::local

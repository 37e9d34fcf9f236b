/*
 * Turns ui commands into the control phrases sent to the local service, and the service's answers
 * into text panels. ui_phrase picks the phrase overload that fits the command held in the variant;
 * each panel is built as one string from header, rows and footer. Words not known here are not
 * refused but put into the phrase as they are or lower-cased.
 */
#include "cli/ui_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "cli/style.hpp"
#include "kiv-control/control_state.hpp"
#include "kiv-core/text.hpp"
#include "kiv-core/time.hpp"

namespace kiv::cli {

namespace {

using core::ascii_lower;

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::ranges::find(words, word) != words.end();
}

std::string phrase(const ui::Status&) {
  return "status";
}
std::string phrase(const ui::Command& c) {
  // Joined by single spaces, so the words "open" and "logs" give "open logs", the same phrase that
  // the tab command gives for the page "logs".
  return fmt::format("{}", fmt::join(c.text, " "));
}
std::string phrase(const ui::Tab& c) {
  return "open " + c.page;
}
std::string phrase(const ui::Volume& c) {
  // Letter case does not matter, and no range is checked here: "Louder" gives "volume up", "40"
  // gives "set volume to 40".
  const std::string value = ascii_lower(c.value);
  if (is_one_of(value, {"+", "up", "louder"})) return "volume up";
  if (is_one_of(value, {"-", "down"})) return "volume down";
  return "set volume to " + value;
}
std::string phrase(const ui::Pause& c) {
  // Minutes win when both are set. The test is for a value being present, so 0 minutes still gives
  // "pause for 0 min".
  if (c.minutes) return fmt::format("pause for {} min", *c.minutes);
  if (c.seconds) return fmt::format("pause for {} seconds", *c.seconds);
  return "pause";
}
std::string phrase(const ui::Resume&) {
  return "resume";
}
std::string phrase(const ui::Stop&) {
  return "stop all";
}
std::string phrase(const ui::Exit&) {
  return "exit";
}
std::string phrase(const ui::Motion& c) {
  const std::string mode = ascii_lower(c.mode);
  if (is_one_of(mode, {"low", "reduce", "reduced"})) return "low motion";
  if (is_one_of(mode, {"full", "high", "normal"})) return "full motion";
  return mode + " motion";
}
std::string phrase(const ui::Sync&) {
  return "sync";
}
std::string phrase(const ui::Voice& c) {
  const std::string action = ascii_lower(c.action);
  if (action == "pause") return "pause voice";
  if (action == "toggle") return "toggle voice";
  if (action == "resume") return "resume voice";
  return "voice " + action;
}

// An end time counts only while paused; one that is set without a pause still shows "clear".
std::string pause_row(const api::UiState& ui) {
  if (!ui.paused) return "clear";
  if (!ui.pause_until) return "active";
  return "until " + core::full_utc_text(*ui.pause_until);
}

}  // namespace

std::string ui_phrase(const UiCommand& command) {
  // Every alternative of UiCommand needs a matching phrase overload above, or this visit does not
  // compile.
  return std::visit([](const auto& c) { return phrase(c); }, command);
}

std::string ui_status_panel(const api::UiState& ui) {
  std::string out = section_header("kiv control") + "\n";
  add_safe_row(out, "page", ui.page);
  add_safe_row(out, "pause", pause_row(ui));
  add_safe_row(out, "volume", fmt::format("{}%", unsigned{ui.volume}));
  add_safe_row(out, "motion", ui.low_motion ? "low" : "full");
  add_safe_row(out, "revision", std::to_string(ui.revision));
  out += section_footer() + "\n";
  return out;
}

std::string ui_result_panel(const api::ControlResult& result) {
  std::string out = section_header("kiv control") + "\n";
  add_safe_row(out, "intent", api::intent_type(result.intent));
  add_safe_row(out, "result", result.success ? "APPLIED" : "FAILED");
  add_safe_row(out, "detail", result.message);
  add_safe_row(out, "state", control::format_control_state(result.state));
  out += section_footer() + "\n";
  return out;
}

}  // namespace kiv::cli

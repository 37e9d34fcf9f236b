// The control-phrase parser: every text gives an intent within its bounds or one of the two refusals
// (the second naming the text trimmed of white space), the same for the text wrapped in white space
// and with its ASCII letters upper-cased; an intent writes a form that reads back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "fuzz/check.hpp"
#include "kiv-api/ui.hpp"
#include "kiv-control/pages.hpp"
#include "kiv-control/parser.hpp"
#include "kiv-core/text.hpp"

namespace {

using namespace kiv;

using Parsed = std::expected<api::ControlIntent, std::string>;

// Turns either outcome into one string, so two parses can be compared with == and printed: an
// intent by its JSON text, a refusal by its own words.
std::string describe(const Parsed& parsed) {
  return parsed ? json::to_text(*parsed) : parsed.error();
}

bool is_page_id(std::string_view page) {
  for (auto id : control::kPageIds) {
    if (id == page) return true;
  }
  return false;
}

void check_bounds(const api::ControlIntent& intent, std::string_view text) {
  const std::string written = json::to_text(intent);
  // The lambda gets whichever alternative the intent holds. The chain has to stay if constexpr,
  // since each branch uses members of its own step type; kinds not named here are checked by their
  // written form alone.
  std::visit(
      [&](const auto& step) {
        using Step = std::remove_cvref_t<decltype(step)>;
        if constexpr (std::is_same_v<Step, api::NavigateIntent>) {
          fuzz::check(is_page_id(step.page), "navigate to no page id", text, written);
        } else if constexpr (std::is_same_v<Step, api::PauseIntent>) {
          // A pause without a length passes; with one, 1 and 86400 pass, 0 and 86401 fail.
          fuzz::check(!step.seconds || (*step.seconds >= 1 && *step.seconds <= 86400),
                      "a pause out of 1-86400 s", text, written);
        } else if constexpr (std::is_same_v<Step, api::VolumeIntent>) {
          fuzz::check(!step.level || *step.level <= 100, "a volume level above 100", text, written);
          fuzz::check(step.delta >= -100 && step.delta <= 100, "a volume step out of -100-100", text,
                      written);
          // The test is on presence, not value: a level of 0 is still a level and needs a delta of
          // 0.
          fuzz::check(!step.level || step.delta == 0, "a volume with both a level and a step", text, written);
        }
      },
      static_cast<const api::ControlIntent::variant&>(intent));
  fuzz::check_written_form(intent, "ControlIntent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto parsed = control::parse_control_command(text);
  const auto trimmed = core::trim_white_space(text);

  if (parsed) {
    fuzz::check(!trimmed.empty(), "an intent from white space", text, describe(parsed));
    check_bounds(*parsed, text);
  } else {
    // The refusal quotes the trimmed text, so for "  foo " it must end in "foo".
    const std::string unrecognised = std::string(control::kUnrecognisedCommand).append(trimmed);
    fuzz::check(parsed.error() == control::kEmptyCommand || parsed.error() == unrecognised,
                "a refusal other than the two texts", text, parsed.error());
    fuzz::check(!trimmed.empty() || parsed.error() == control::kEmptyCommand,
                "white space not refused as empty", text, parsed.error());
  }

  // U+00A0 and U+3000 lie outside ASCII, so a parser that trimmed only ASCII blanks would fail
  // here. Refusals must match too, as they quote the text after trimming.
  const auto wrapped = control::parse_control_command(" \t\u00a0" + std::string(text) + "\u3000\n");
  fuzz::check(describe(wrapped) == describe(parsed), "white space around the text changed the outcome", text,
              describe(wrapped));

  const auto upper = control::parse_control_command(core::ascii_upper(text));
  fuzz::check(upper.has_value() == parsed.has_value(), "ASCII case changed whether the text is understood",
              text, describe(upper));
  if (parsed) {
    fuzz::check(describe(upper) == describe(parsed), "ASCII case changed the intent", text, describe(upper));
  } else {
    // Only the kind of refusal is compared, because the unrecognised one quotes its text: "foo"
    // and "FOO" give different words. Calling error() on upper relies on the has_value check
    // above, which aborts when the outcomes differ.
    fuzz::check((upper.error() == control::kEmptyCommand) == (parsed.error() == control::kEmptyCommand),
                "ASCII case changed the refusal", text, upper.error());
  }
  return 0;
}

/*
 * Turns a spoken or typed phrase into a control intent by looking for fixed phrases in it.
 * parse_control_command trims the text, normalise lower-cases it, mends misspellings and strips
 * punctuation, wake words and courtesies, and decide then tries the phrase lists in a fixed order,
 * the first match winning. Voice and volume phrases go on to a second matcher that works out the
 * details. Matching is by substring, so the order of the tests carries much of the meaning.
 */
#include "kiv-control/parser.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <boost/algorithm/string/replace.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kiv-control/numbers.hpp"
#include "kiv-core/text.hpp"

namespace kiv::control {

namespace {

using Phrases = std::span<const std::string_view>;

struct Fix {
  std::string_view from;
  std::string_view to;
};

// Misspellings that speech recognisers are known to produce, mended anywhere in the text.
constexpr std::array<Fix, 5> kFixes{{
    {"incress", "increase"},
    {"pouse", "pause"},
    {"contal", "control"},
    {"volumn", "volume"},
    {"sistum", "system"},
}};

// At most one is removed, and the first in this order that fits is taken.
constexpr std::string_view kWakePrefixes[] = {"okay kiv",  "ok kiv", "hey kiv", "hi kiv",
                                              "hello kiv", "kiv",    "computer"};
// Longer forms come before their own beginnings, as only one is removed: with "can " first, "can
// you pause" would leave "you pause". The space at the end makes the last word match whole.
constexpr std::string_view kPolitePrefixes[] = {"can you please ",
                                                "could you please ",
                                                "would you please ",
                                                "i want you to ",
                                                "i need you to ",
                                                "can you ",
                                                "could you ",
                                                "would you ",
                                                "will you ",
                                                "please ",
                                                "can "};

constexpr std::string_view kExitPhrases[] = {"exit",          "quit",          "close kiv", "shut down kiv",
                                             "shut kiv down", "terminate kiv", "kill kiv"};
// A lone "stop" is missing here because as a substring it would also catch "stop listening";
// decide compares it with the whole text.
constexpr std::string_view kStopPhrases[] = {"emergency stop",    "stop all",         "stop everything",
                                             "stop every device", "stop the network", "engage stop"};
constexpr std::string_view kResumePhrases[] = {"resume all",        "clear stop",  "clear emergency stop",
                                               "release stop",      "cancel stop", "resume everything",
                                               "resume the network"};
constexpr std::string_view kOpenVoicePhrases[] = {"open voice", "go to voice", "tab voice", "voice tab",
                                                  "show voice", "voice panel", "voice page"};
constexpr std::string_view kToggleVoicePhrases[] = {"toggle voice", "voice toggle", "toggle listening"};
// The gate to match_voice_phrase: the finer voice lists below are consulted only when one of these
// is present.
constexpr std::string_view kVoiceWords[] = {"voice",        "listening",   "listen",      "mute voice",
                                            "unmute voice", "pause voice", "resume voice"};
constexpr std::string_view kUnpausePhrases[] = {"unpause",        "cancel pause", "stop pause",
                                                "stop the pause", "cancel timer", "stop timer",
                                                "resume tasks",   "resume ui"};
constexpr std::string_view kPausePhrases[] = {"pause", "hold on", "wait"};
// The gate to match_volume_phrase. "mute" alone is not in it, so the silence words count only
// beside one of these.
constexpr std::string_view kVolumeWords[] = {"volume",     "louder",     "quieter",   "mute audio",
                                             "mute sound", "audio mute", "sound mute"};
constexpr std::string_view kLowMotionPhrases[] = {"low motion",     "reduce motion",     "less motion",
                                                  "less animation", "disable animation", "minimal motion"};
constexpr std::string_view kFullMotionPhrases[] = {"full motion", "normal motion", "enable animation",
                                                   "more animation", "high motion"};
constexpr std::string_view kSyncPhrases[] = {"sync now", "synchronize", "synchronise", "sync"};
constexpr std::string_view kRefreshPhrases[] = {"refresh", "reload"};
constexpr std::string_view kStatusPhrases[] = {"status", "report state", "how are you"};

constexpr std::string_view kVoiceOff[] = {"voice off",  "disable voice",  "turn off voice",
                                          "stop voice", "stop listening", "voice disable"};
constexpr std::string_view kVoiceUnmute[] = {"unmute voice"};
constexpr std::string_view kVoiceMute[] = {"pause voice", "mute voice", "voice pause", "voice mute",
                                           "silence voice"};
// Holds the bare "listen", which is also part of "stop listening", so this list has to be tried
// after kVoiceOff.
constexpr std::string_view kVoiceOn[] = {"resume voice",    "voice resume", "voice unmute",
                                         "start listening", "voice on",     "enable voice",
                                         "turn on voice",   "start voice",  "listen"};

constexpr std::string_view kSilence[] = {"mute", "silent", "silence"};
constexpr std::string_view kUpWords[] = {"increase", "up", "louder", "higher", "raise"};
constexpr std::string_view kDownWords[] = {"decrease", "down", "quieter", "lower", "reduce"};

// "%" is left out, so "50%" stays one word and loses the sign when its number is read.
constexpr std::string_view kPunctuation = ".,;!?";  // read as spaces
constexpr std::uint64_t kDefaultVolumeStep = 10;
constexpr std::uint64_t kMaxVolume = 100;

// The word is sought as a substring, so a singular covers its plural. "memories" needs the stem
// "memorie" because it does not contain "memory".
struct PageWord {
  std::string_view word;
  std::string_view page;
};

// In the order they are tried, which is not the order in the text: "show agent tasks" means agents.
constexpr std::array<PageWord, 10> kPageWords{{
    {"agent", "AGENTS"},
    {"memory", "MEMORY"},
    {"memorie", "MEMORY"},
    {"device", "DEVICES"},
    {"network", "DEVICES"},
    {"power", "POWER"},
    {"setting", "POWER"},
    {"task", "TASKS"},
    {"conversation", "CONVERSATION"},
    {"chat", "CONVERSATION"},
}};

// Ignores word boundaries: "pause" is also found in "unpause". Any new phrase has to be checked
// against longer ones that contain it.
bool contains(std::string_view text, std::string_view phrase) {
  return text.find(phrase) != std::string_view::npos;
}

bool contains_any(std::string_view text, Phrases phrases) {
  return std::ranges::any_of(phrases, [&](auto p) { return contains(text, p); });
}

// The words split on Unicode white space, joined by single spaces.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  bool gap = false;
  for (std::int32_t i = 0; i < length;) {
    std::int32_t start = i;
    UChar32 c = 0;
    // Moves i past one code point. Ill-formed bytes give a negative c and are copied through as
    // they are.
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      gap = true;
      continue;
    }
    // A gap is written only once another character follows, so no space is left at either end: "
    // a   b " gives "a b".
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

// The order matters: the tables are in lower case, so that comes first, and punctuation becomes
// spaces before spaces are collapsed. "Okay Kiv, can you please pouse!" turns into "okay kiv can
// you please pause", loses the wake words, then the courtesy, and ends as "pause".
std::string normalise(std::string_view trimmed) {
  std::string text = core::ascii_lower(trimmed);
  for (const auto& fix : kFixes) boost::algorithm::replace_all(text, fix.from, fix.to);
  std::replace_if(
      text.begin(), text.end(), [](char c) { return kPunctuation.find(c) != std::string_view::npos; }, ' ');
  text = collapse_white_space(text);

  std::string_view rest = text;
  for (auto wake : kWakePrefixes) {
    if (rest.starts_with(wake)) {
      rest.remove_prefix(wake.size());
      while (rest.starts_with(':') || rest.starts_with(',')) rest.remove_prefix(1);
      rest = core::trim_white_space(rest);
      break;
    }
  }
  for (auto polite : kPolitePrefixes) {
    if (rest.starts_with(polite)) {
      rest = core::trim_white_space(rest.substr(polite.size()));
      break;
    }
  }
  while (rest.ends_with(" please")) rest.remove_suffix(std::string_view(" please").size());
  // Copies, because `rest` is a view into the local `text`.
  return std::string(core::trim_white_space(rest));
}

// Reached only when a voice word is present. kVoiceUnmute goes before kVoiceMute because "unmute
// voice" contains "mute voice". With no finer phrase, as in a plain "voice", the result is a
// toggle.
api::ControlIntent match_voice_phrase(std::string_view text) {
  if (contains_any(text, kVoiceOff)) return api::SetVoiceIntent{false, true};
  if (contains_any(text, kVoiceUnmute)) return api::SetVoiceIntent{true, false};
  if (contains_any(text, kVoiceMute)) return api::SetVoiceIntent{true, true};
  if (contains_any(text, kVoiceOn)) return api::SetVoiceIntent{true, false};
  return api::ToggleVoiceIntent{};
}

// The number after the first "by" ("up by 20%"), when there is one.
std::optional<std::uint64_t> number_after_by(const std::vector<std::string_view>& words) {
  auto by = std::find(words.begin(), words.end(), "by");
  if (by == words.end() || by + 1 == words.end()) return std::nullopt;
  // Looks only at the word right after "by". For "by about 20" it gives nothing, and the caller
  // falls back to the first number anywhere.
  return decimal_number(trim_non_alnum(*(by + 1)));
}

api::ControlIntent match_volume_phrase(std::string_view text) {
  // Tested first, so "mute sound" sets level 0 whatever else the phrase says.
  if (contains_any(text, kSilence)) return api::VolumeIntent{std::uint8_t{0}, 0};
  auto words = split_words(text);
  const bool up = contains_any(text, kUpWords);
  if (up || contains_any(text, kDownWords)) {
    // The number after "by" is preferred: "volume 50 up by 20%" gives a step of 20, not 50.
    auto step = number_after_by(words);
    if (!step) step = first_number(words);
    // With no number the step is 10. A step of 0 becomes 1 and 500 becomes 100, so the narrowing
    // below cannot lose anything.
    auto size = std::clamp<std::uint64_t>(step.value_or(kDefaultVolumeStep), 1, kMaxVolume);
    auto delta = static_cast<std::int16_t>(size);
    // Up wins when words of both directions are present. "volume down" gives -10.
    return api::VolumeIntent{std::nullopt, static_cast<std::int16_t>(up ? delta : -delta)};
  }
  api::VolumeIntent absolute;
  // No direction was named, so a number is the level itself, at most 100: "volume 70%" gives 70.
  // Without a number the level stays at its default.
  if (auto level = first_number(words))
    absolute.level = static_cast<std::uint8_t>(std::min(*level, kMaxVolume));
  return absolute;
}

// A resume phrase that holds a stop phrase ("clear emergency stop") must not be read as a stop.
bool contains_resume_of_stop(std::string_view text) {
  // Of the present resume phrases only "clear emergency stop" passes the first test. The others
  // are tried after the stop phrases, so a text with both "stop all" and "resume all" is a stop.
  return std::ranges::any_of(kResumePhrases, [&](auto resume) {
    return contains_any(resume, kStopPhrases) && contains(text, resume);
  });
}

// Expects normalised text. Returns at the first list that matches, so moving a line changes the
// meaning of phrases that fit several lists.
std::optional<api::ControlIntent> decide(std::string_view text) {
  if (contains_any(text, kExitPhrases)) return api::ExitIntent{};
  if (contains_resume_of_stop(text)) return api::ResumeAllIntent{};
  if (contains_any(text, kStopPhrases) || text == "stop") return api::StopAllIntent{};
  if (contains_any(text, kResumePhrases)) return api::ResumeAllIntent{};
  // Must precede the voice words, since "open voice" contains "voice" and would otherwise toggle
  // it.
  if (contains_any(text, kOpenVoicePhrases)) return api::NavigateIntent{"VOICE"};
  if (contains_any(text, kToggleVoicePhrases)) return api::ToggleVoiceIntent{};
  // Comes before the pause test so that "pause voice" acts on the voice and not on the UI.
  if (contains_any(text, kVoiceWords)) return match_voice_phrase(text);
  // Comes before the pause phrases because "unpause" and "cancel pause" contain "pause".
  if (contains_any(text, kUnpausePhrases) || text == "resume") return api::ResumeUiIntent{};
  // "pause for 10 minutes" carries 600 seconds; a plain "pause" carries no duration.
  if (contains_any(text, kPausePhrases)) return api::PauseIntent{parse_pause_duration(split_words(text))};
  if (contains_any(text, kVolumeWords)) return match_volume_phrase(text);
  if (contains_any(text, kLowMotionPhrases)) return api::SetMotionIntent{true};
  if (contains_any(text, kFullMotionPhrases)) return api::SetMotionIntent{false};
  if (contains_any(text, kSyncPhrases)) return api::SyncIntent{};
  if (contains_any(text, kRefreshPhrases)) return api::RefreshIntent{};
  if (contains_any(text, kStatusPhrases)) return api::StatusIntent{};
  // Page words come last, so they count only when no command phrase matched: "sync devices" syncs
  // and does not open a page.
  for (const auto& page : kPageWords) {
    if (contains(text, page.word)) return api::NavigateIntent{std::string(page.page)};
  }
  return std::nullopt;
}

}  // namespace

std::expected<api::ControlIntent, std::string> parse_control_command(std::string_view text) {
  auto trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(std::string(kEmptyCommand));
  auto normalised = normalise(trimmed);
  // A text of nothing but a wake word, such as "hey kiv!", is empty only after normalising, hence
  // the second test.
  if (normalised.empty()) return std::unexpected(std::string(kEmptyCommand));
  if (auto intent = decide(normalised)) return std::move(*intent);
  // Quotes the words as they were given, not the normalised form.
  return std::unexpected(std::string(kUnrecognisedCommand).append(trimmed));
}

}  // namespace kiv::control

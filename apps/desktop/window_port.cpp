/*
 * Turns the enumerators for window properties and buttons into the strings that name them in the
 * window. Each overload keeps its own table and hands it to one shared lookup, which uses the
 * enumerator's numeric value as the index, so a table must follow the declaration order of its
 * enum.
 */
#include "desktop/window_port.hpp"

#include <array>
#include <cstddef>

namespace kiv::desktop {

namespace {

// `names` holds the enumerators' names in their order.
template <class E, std::size_t N>
std::string_view name_in(const std::array<std::string_view, N>& names, E value) {
  // at throws std::out_of_range for a value past the table, so an enumerator added without growing
  // its table fails when looked up. TextProperty::wake_text has the value 4 and gives the fifth
  // name.
  return names.at(static_cast<std::size_t>(value));
}

}  // namespace

std::string_view property_name(TextProperty p) {
  static constexpr std::array<std::string_view, 14> kNames{
      "notice_text",       "assistant_caption", "voice_pill_text",    "voice_session_text", "wake_text",
      "voice_button_text", "assistant_state",   "task_progress_text", "console_text",       "activity_status",
      "activity_title",    "activity_detail",   "current_task_text",  "current_page"};
  return name_in(kNames, p);
}

std::string_view property_name(FlagProperty p) {
  static constexpr std::array<std::string_view, 3> kNames{"emergency_stop", "pause_active",
                                                          "voice_listening"};
  return name_in(kNames, p);
}

std::string_view property_name(LevelProperty p) {
  static constexpr std::array<std::string_view, 2> kNames{"assistant_level", "task_progress"};
  return name_in(kNames, p);
}

std::string_view property_name(LinesProperty p) {
  static constexpr std::array<std::string_view, 3> kNames{"transcript_lines", "log_lines",
                                                          "conversation_rows"};
  return name_in(kNames, p);
}

std::string_view property_name(RowsProperty p) {
  static constexpr std::array<std::string_view, 2> kNames{"worker_rows", "device_rows"};
  return name_in(kNames, p);
}

std::string_view callback_name(Button b) {
  // Raising kButtons without adding a name here still compiles and leaves an empty string at the
  // end.
  static constexpr std::array<std::string_view, kButtons> kNames{
      "refresh_requested", "stop_all_requested", "sync_requested", "pause_toggled",
      "voice_toggled",     "motion_toggled",     "demo_next"};
  return name_in(kNames, b);
}

}  // namespace kiv::desktop

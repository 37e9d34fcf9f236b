#include "desktop/window_port.hpp"

namespace kiv::desktop {

std::string_view property_name(TextProperty p) {
  switch (p) {
    case TextProperty::notice_text:
      return "notice_text";
    case TextProperty::assistant_caption:
      return "assistant_caption";
    case TextProperty::voice_pill_text:
      return "voice_pill_text";
    case TextProperty::voice_session_text:
      return "voice_session_text";
    case TextProperty::wake_text:
      return "wake_text";
    case TextProperty::voice_button_text:
      return "voice_button_text";
    case TextProperty::assistant_state:
      return "assistant_state";
    case TextProperty::task_progress_text:
      return "task_progress_text";
    case TextProperty::console_text:
      return "console_text";
    case TextProperty::activity_status:
      return "activity_status";
    case TextProperty::activity_title:
      return "activity_title";
    case TextProperty::activity_detail:
      return "activity_detail";
    case TextProperty::current_task_text:
      return "current_task_text";
    case TextProperty::current_page:
      return "current_page";
  }
  return {};
}

std::string_view property_name(FlagProperty p) {
  switch (p) {
    case FlagProperty::emergency_stop:
      return "emergency_stop";
    case FlagProperty::pause_active:
      return "pause_active";
    case FlagProperty::voice_listening:
      return "voice_listening";
  }
  return {};
}

std::string_view property_name(LevelProperty p) {
  switch (p) {
    case LevelProperty::assistant_level:
      return "assistant_level";
    case LevelProperty::task_progress:
      return "task_progress";
  }
  return {};
}

std::string_view property_name(LinesProperty p) {
  switch (p) {
    case LinesProperty::transcript_lines:
      return "transcript_lines";
    case LinesProperty::log_lines:
      return "log_lines";
    case LinesProperty::conversation_rows:
      return "conversation_rows";
  }
  return {};
}

std::string_view property_name(RowsProperty p) {
  switch (p) {
    case RowsProperty::worker_rows:
      return "worker_rows";
    case RowsProperty::device_rows:
      return "device_rows";
  }
  return {};
}

}  // namespace kiv::desktop

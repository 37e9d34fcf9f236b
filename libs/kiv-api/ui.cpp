/*
 * Tells whether a patch holds anything and finds an intent's "type" text by visiting the
 * alternative it holds.
 */
#include "kiv-api/ui.hpp"

namespace kiv::api {

bool is_empty(const UiStatePatch& patch) {
  // Tests presence, not value: paused set to false still counts as a change. A new member of
  // UiStatePatch has to be added here.
  return !patch.page && !patch.paused && !patch.low_motion && !patch.volume && !patch.exit_ack;
}

std::string_view intent_type(const ControlIntent& intent) {
  return std::visit(
      [](const auto& alternative) {
        return json::Codec<ControlIntent>::tag_of<std::remove_cvref_t<decltype(alternative)>>();
      },
      static_cast<const ControlIntent::variant&>(intent));
}

}  // namespace kiv::api

/*
 * Turns texts into the domain enums and names the platform the program was built for. The four
 * exact parsers share one template, which looks the text up with json::enum_parse and words the
 * failure. The two conflict parsers return an empty optional instead, so their callers learn that
 * a text was refused but not why.
 */
#include "kiv-core/enums.hpp"

#include <string>

#include "kiv-core/text.hpp"

namespace kiv::core {

namespace {

// `what` must bring its own colon and space, since the refused text is appended as it stands:
// "User" gives "unknown role: User".
template <class E>
std::expected<E, ErrorKind> exact(std::string_view text, std::string_view what) {
  if (auto v = json::enum_parse<E>(text)) return *v;
  return std::unexpected(ErrorKind::invalid_input(std::string(what) + std::string(text)));
}

}  // namespace

std::expected<MessageRole, ErrorKind> parse_message_role(std::string_view text) {
  return exact<MessageRole>(text, "unknown role: ");
}
std::expected<MemoryKind, ErrorKind> parse_memory_kind(std::string_view text) {
  return exact<MemoryKind>(text, "unknown memory kind: ");
}
std::expected<DevicePlatform, ErrorKind> parse_device_platform(std::string_view text) {
  return exact<DevicePlatform>(text, "unknown platform: ");
}
std::expected<DeviceStatus, ErrorKind> parse_device_status(std::string_view text) {
  return exact<DeviceStatus>(text, "unknown device status: ");
}

std::optional<ConflictChoice> parse_conflict_choice(std::string_view text) {
  const std::string folded = ascii_lower(text);
  if (folded == "a" || folded == "one" || folded == "first") return ConflictChoice::First;
  if (folded == "b" || folded == "two" || folded == "second") return ConflictChoice::Second;
  if (folded == "both" || folded == "merge") return ConflictChoice::Merge;
  if (folded == "ignore" || folded == "dismiss") return ConflictChoice::Dismiss;
  return std::nullopt;
}

std::optional<ConflictState> parse_conflict_state(std::string_view text) {
  // Tested first because "none" is the text of ConflictState::None, which the lookup below would
  // return as a value.
  if (text == "none") return std::nullopt;
  return json::enum_parse<ConflictState>(text);
}

DevicePlatform this_platform() {
#if defined(_WIN32)
  return DevicePlatform::Windows;
#elif defined(__ANDROID__)
  // Tested before __linux__, which Android compilers define as well.
  return DevicePlatform::Android;
#elif defined(__linux__)
  return DevicePlatform::Linux;
#else
  return DevicePlatform::Unknown;
#endif
}

}  // namespace kiv::core

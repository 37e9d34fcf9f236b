/*
 * Looks stored platform and operation texts up in the shared enums; a text with no match comes
 * back as an error value, not an exception.
 */
#include "kiv-store/parsers.hpp"

#include <string>

namespace kiv::store {

std::expected<core::DevicePlatform, core::ErrorKind> parse_platform(std::string_view text) {
  return core::parse_device_platform(text);
}

std::expected<sync::EventOp, core::ErrorKind> parse_event_op(std::string_view text) {
  if (auto op = json::enum_parse<sync::EventOp>(text)) return *op;
  return std::unexpected(core::ErrorKind::invalid_input("unknown op: " + std::string(text)));
}

}  // namespace kiv::store

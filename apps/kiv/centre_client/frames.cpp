#include "centre_client/frames.hpp"

#include "json/api.hpp"
#include "kiv-core/version.hpp"

namespace kiv::centre_client {

std::string hello_frame(const core::Uuid& device_id) {
  sync::ClientHello hello{.protocol_version = sync::kProtocolVersion,
                          .device_id = device_id,
                          .client_version = std::string(core::kVersion)};
  return json::to_text(sync::ClientFrame(std::move(hello)));
}

std::string ping_frame(std::int64_t ts_ms) {
  return json::to_text(sync::ClientFrame(sync::ClientPing{.ts_ms = ts_ms}));
}

core::Result<sync::ServerFrame> read_server_frame(std::string_view text) {
  auto frame = json::from_text<sync::ServerFrame>(text);
  // The reader's error is reduced to its text, which gives a chain of two: this context, then the
  // reader's message.
  if (!frame) return core::fail(core::Error(frame.error().text()).context("malformed server frame"));
  return std::move(*frame);
}

}  // namespace kiv::centre_client

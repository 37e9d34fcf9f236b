/*
 * Parses incoming client frames and builds the error frames sent back. The public builders pair a
 * code from frame_code with a text and pass both through error_frame.
 */
#include "kiv-sync/frames.hpp"

#include <fmt/format.h>

namespace kiv::sync {

namespace {

ServerFrame error_frame(std::string_view code, std::string message) {
  // The ServerError becomes a ServerFrame through the constructors that type inherits from
  // std::variant.
  return ServerError{std::string(code), std::move(message)};
}

}  // namespace

std::expected<ClientFrame, std::string> read_client_frame(std::string_view text) {
  auto frame = json::from_text<ClientFrame>(text);
  // The reader's error is flattened to text here, in the form that bad_frame_error takes.
  if (!frame) return std::unexpected(frame.error().with_path());
  return std::move(*frame);
}

std::string bad_frame_message(std::string_view reader_message) {
  return fmt::format("could not parse frame: {}", reader_message);
}

ServerFrame bad_frame_error(std::string_view reader_message) {
  return error_frame(frame_code::kBadFrame, bad_frame_message(reader_message));
}

ServerFrame protocol_mismatch_error(std::uint32_t client_version) {
  return error_frame(
      frame_code::kProtocolMismatch,
      fmt::format("this server speaks protocol {}, client sent {}", kProtocolVersion, client_version));
}

ServerFrame session_revoked_error() {
  return error_frame(frame_code::kSessionRevoked, "session is no longer valid");
}

ServerFrame pull_failed_error(const core::ErrorKind& failure) {
  // The failure's own display text goes to the device unchanged, so whatever it says is visible
  // there.
  return error_frame(frame_code::kPullFailed, failure.display());
}

ServerFrame push_failed_error(const core::ErrorKind& failure) {
  return error_frame(frame_code::kPushFailed, failure.display());
}

ServerFrame applied_failed_error(const core::ErrorKind& failure) {
  return error_frame(frame_code::kAppliedFailed, failure.display());
}

ServerFrame lagged_error(std::uint64_t dropped) {
  // With 12 dropped, the text reads "12 updates were dropped; pull from your cursor".
  return error_frame(frame_code::kLagged,
                     fmt::format("{} updates were dropped; pull from your cursor", dropped));
}

}  // namespace kiv::sync

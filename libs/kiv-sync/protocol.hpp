#pragma once
// The rules a device and the centre share: the protocol's version, its limits, and the codes of the
// centre's answers with what each tells a device.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kiv-core/error.hpp"

namespace kiv::sync {

// The protocol's versions, each with what it brought:
//   1  push and pull over HTTP, the live channel's frames, the emergency stop, voice session grants.
inline constexpr std::uint32_t kProtocolVersion = 1;
// The oldest version the centre still serves.
inline constexpr std::uint32_t kOldestProtocolVersion = 1;

// Whether the centre serves a device that speaks `version`.
constexpr bool protocol_accepted(std::uint32_t version) {
  return version >= kOldestProtocolVersion && version <= kProtocolVersion;
}

// The largest request body a server reads (longer is refused with 413 before any handler runs); a
// device cuts its push batches to fit it.
inline constexpr std::size_t kMaxBodyBytes = 2'097'152;

// Largest batch a device sends in one push, and the largest the centre accepts in one body.
inline constexpr std::size_t kDevicePushBatch = 200;
inline constexpr std::size_t kMaxPushEvents = 500;

// Events in a pull page: the centre's default and largest, and what a device asks for.
inline constexpr std::uint32_t kDefaultPullLimit = 200;
inline constexpr std::uint32_t kMaxPullLimit = 1000;
inline constexpr std::uint32_t kDevicePullPage = 200;
// A pull page (and a read of the live frames) ends once its events' payloads reach this many bytes;
// the first event is always in it.
inline constexpr std::size_t kMaxPageBytes = 4u * 1024 * 1024;

// One event's payload, in bytes of compact JSON, and a message's text, in characters.
inline constexpr std::size_t kMaxEventPayloadBytes = 262'144;
inline constexpr std::size_t kMaxMessageChars = 131'072;

// The envelope of an event: its entity type in bytes, how far its clock may run ahead of the centre's,
// its clock's counter.
inline constexpr std::size_t kMaxEntityTypeBytes = 64;
inline constexpr std::int64_t kMaxClockAheadMs = 86'400'000;
inline constexpr std::uint32_t kMaxHlcCounter = 1'000'000;

// A memory's kind and key, held by the unique index of live items by owner, kind and key in both
// databases; in bytes, well under the 2,704 bytes of an index row of PostgreSQL.
inline constexpr std::size_t kMaxMemoryKindBytes = 64;
inline constexpr std::size_t kMaxMemoryKeyBytes = 1024;

// A file's content hash, held by the centre's index of files by hash: exactly this many lower-case
// hexadecimal digits, those of the content's SHA-256.
inline constexpr std::size_t kContentHashDigits = 64;

// The status and the code of the centre's error body ({"error":{"code":...,"message":...}}) for each
// kind of failure, in the order of core::Kind; the local service answers with the same statuses.
struct ErrorAnswer {
  std::uint16_t status;
  std::string_view code;
};
inline constexpr ErrorAnswer kErrorAnswers[] = {
    {400, "invalid_input"}, {404, "not_found"},         {401, "unauthorized"}, {403, "forbidden"},
    {409, "conflict"},      {413, "payload_too_large"}, {429, "rate_limited"}, {503, "unavailable"},
    {500, "storage_error"}, {500, "internal_error"},
};
static_assert(std::size(kErrorAnswers) == static_cast<std::size_t>(core::Kind::Internal) + 1);

constexpr const ErrorAnswer& error_answer(core::Kind kind) {
  return kErrorAnswers[static_cast<std::size_t>(kind)];
}

// Whether the centre's error answer to a push refuses what the batch holds, so that it would be refused
// again: 400 "invalid_input" or 413 "payload_too_large". Any other failure, 401 "unauthorized" for a
// session no longer live among them, leaves the batch to go later.
constexpr bool refuses_content(std::uint16_t status, std::string_view code) {
  for (auto kind : {core::Kind::InvalidInput, core::Kind::PayloadTooLarge}) {
    if (status == error_answer(kind).status && code == error_answer(kind).code) return true;
  }
  return false;
}

// The code of each error frame of the live channel, and what it tells a device.
namespace frame_code {
// A frame the centre could not read; the session goes on.
inline constexpr std::string_view kBadFrame = "bad_frame";
// The hello's version is not one the centre serves (protocol_accepted); the session ends.
inline constexpr std::string_view kProtocolMismatch = "protocol_mismatch";
// The session is no longer live (revoked, expired, logged out); the session ends.
inline constexpr std::string_view kSessionRevoked = "session_revoked";
// The frame's pull, push or applied cursor failed at the centre; the session goes on.
inline constexpr std::string_view kPullFailed = "pull_failed";
inline constexpr std::string_view kPushFailed = "push_failed";
inline constexpr std::string_view kAppliedFailed = "applied_failed";
// Updates were dropped on the way to this session: the device pulls from its cursor.
inline constexpr std::string_view kLagged = "lagged";
}  // namespace frame_code

}  // namespace kiv::sync

/*
 * Enrols, lists and revokes devices, with the checks that need no database done before the store
 * call. Enrolment tests the token first, then the name, then the key, so a caller without the
 * token learns nothing about the rest of the request. The decoded key and trimmed name go into one
 * record that the store call writes. The helpers that build audit details are handed to the store
 * calls as callbacks, because some of their values are known only there.
 */
#include "server/routes/devices.hpp"

#include <string>

#include "http/secrets.hpp"
#include "json/api.hpp"
#include "kiv-core/text.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-identity/codec.hpp"
#include "kiv-identity/proof.hpp"
#include "kiv-store/enrolment.hpp"
#include "kiv-store/run.hpp"
#include "server/error.hpp"

namespace kiv::server {

namespace {

constexpr std::string_view kEnrollmentHeader = "x-kiv-enrollment-token";
constexpr std::size_t kMaxDeviceNameChars = 64;

// The header's first value when every byte is visible ASCII or a tab; used as received.
std::optional<std::string_view> enrollment_token(const http::Headers& headers) {
  auto value = headers.get(kEnrollmentHeader);
  if (!value) return std::nullopt;
  // One byte outside 0x20 to 0x7e, other than a tab, makes the whole header count as missing,
  // which enroll_device answers as Unauthorized without comparing anything. An empty value passes
  // the loop and is left to the comparison.
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  // The result is a view, so it must not outlive the headers it was read from.
  return value;
}

// Owns its data, so enroll_device can move both members into the record once decoding has
// succeeded.
struct DeviceKey {
  std::vector<std::uint8_t> bytes;
  std::string fingerprint;
};

// The enrolled key's 32 bytes and fingerprint (kept out of the coroutine frames as plain values).
core::Result<DeviceKey> decode_device_key(std::string_view text) {
  auto key = identity::decode_public_key(text);
  if (!key) return std::unexpected(key.error());
  // The fingerprint is computed from the decoded key, not from the text that was sent, so it
  // depends on the key bytes alone.
  return DeviceKey{std::vector<std::uint8_t>(key->begin(), key->end()), identity::compute_fingerprint(*key)};
}

// Audit details, built outside the coroutines (braced literals do not go into g++ 12 coroutine frames).
json::Value enrolled_detail(const sync::DeviceSummary& device) {
  return json::Value{{"name", device.name},
                     {"platform", std::string(json::enum_text(device.platform))},
                     {"fingerprint", device.fingerprint},
                     {"status", std::string(json::enum_text(device.status))}};
}

// The count is a parameter because it is known only once the store has revoked the sessions;
// revoke_device wraps this in a lambda that supplies the id.
json::Value revoked_detail(const core::Uuid& target, std::uint64_t count) {
  return json::Value{{"target_device_id", target.to_string()}, {"sessions_revoked", count}};
}

}  // namespace

Answer enroll_device(CentreState state, sync::EnrollDeviceRequest body, http::Headers headers) {
  auto token = enrollment_token(headers);
  if (!token)
    co_return CentreApiError::make(core::Kind::Unauthorized, "missing x-kiv-enrollment-token header")
        .into_response();
  // Digests of both sides, compared in constant time; the configured token is never compared directly.
  if (!http::secrets_equal(*token, state.config->enrollment_token))
    co_return CentreApiError::make(core::Kind::Forbidden, "enrolment token is not valid").into_response();

  // Trimmed before counting, so a name of white space alone counts 0 characters and is refused.
  // The trimmed text is also what goes into the record.
  auto name = core::trim_white_space(body.name);
  auto chars = core::count_chars(name);
  if (chars < 1 || chars > kMaxDeviceNameChars)
    co_return CentreApiError::make(core::Kind::InvalidInput,
                                   "device name must be between 1 and 64 characters")
        .into_response();

  auto key = decode_device_key(body.public_key);
  if (!key) co_return CentreApiError::from_error(key.error()).into_response();

  const auto& owner_name = state.config->owner_name;
  // user_id stays at its default: this handler knows only the owner's name, which goes to
  // enrol_device beside the record.
  store::DeviceUpsert upsert{.user_id = {},
                             .name = std::string(name),
                             .platform = std::string(json::enum_text(body.platform)),
                             .public_key = std::move(key->bytes),
                             .fingerprint = std::move(key->fingerprint),
                             .capabilities = body.capabilities,
                             .os_version = body.os_version,
                             .app_version = body.app_version};
  // Capturing by reference holds because the call is awaited here, while upsert and the state
  // behind owner_name are still in the coroutine frame.
  auto enrolled = co_await store::run(*state.db, [&](pqxx::dbtransaction& tx) {
    return store::enrol_device(tx, owner_name, upsert, enrolled_detail);
  });
  co_return answer(std::move(enrolled), [](store::EnrolledDevice done) {
    return sync::EnrollDeviceResponse{.device = std::move(done.device),
                                      .user = sync::UserSummary{done.owner.id, done.owner.display_name},
                                      .server_time = core::now_utc()};
  });
}

Answer list_devices(CentreState state, Session session) {
  const auto user_id = session.user_id;
  auto listed = co_await store::read(
      *state.db, [&](pqxx::transaction_base& tx) -> store::Outcome<sync::DeviceListResponse> {
        auto rows = store::list_user_devices(tx, user_id);
        if (!rows) return std::unexpected(store::Failure(std::move(rows.error())));
        sync::DeviceListResponse reply;
        reply.devices.reserve(rows->size());
        for (const auto& row : *rows) {
          auto summary = store::device_summary_from_row(row);
          // One row that cannot be turned into a summary fails the whole call, so a caller never
          // takes a shortened list for a complete one.
          if (!summary) return std::unexpected(store::Failure(std::move(summary.error())));
          reply.devices.push_back(std::move(*summary));
        }
        return reply;
      });
  co_return answer(std::move(listed), [](sync::DeviceListResponse reply) { return reply; });
}

Answer revoke_device(CentreState state, Session session, std::string device_id) {
  auto target = core::parse_uuid_text(device_id);
  if (!target) co_return failure_answer(core::ErrorKind::invalid_input("invalid id: " + device_id));

  // Only a device of the caller's own user can match.
  const auto id = *target;
  auto revoked = co_await store::run(*state.db, [&](pqxx::dbtransaction& tx) {
    return store::revoke_device(tx, session, id,
                                [&](std::uint64_t count) { return revoked_detail(id, count); });
  });
  if (!revoked) co_return failure_answer(revoked.error());
  // The outer level tells whether the store call worked, the inner one whether a device was
  // revoked. Repeating a revocation that has succeeded therefore ends here with 404, not as a
  // storage failure.
  if (!*revoked)
    co_return CentreApiError::make(core::Kind::NotFound, "device not found or already revoked")
        .into_response();
  auto& done = **revoked;
  sync::RevokeDeviceResponse reply{.device = std::move(done.device),
                                   .sessions_revoked = done.sessions_revoked};
  co_return http::Response::json(json::to_text(reply));
}

}  // namespace kiv::server

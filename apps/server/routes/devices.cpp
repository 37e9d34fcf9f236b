#include "server/routes/devices.hpp"

// g++ 12 reports the frame deallocation of some Asio coroutines as mismatched (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <string>

#include "http/body.hpp"
#include "http/secrets.hpp"
#include "json/api.hpp"
#include "json/body.hpp"
#include "kiv-core/text.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-identity/codec.hpp"
#include "kiv-identity/proof.hpp"
#include "kiv-store/auth.hpp"
#include "kiv-store/run.hpp"
#include "server/session_check.hpp"

namespace kiv::server {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kEnrollmentHeader = "x-kiv-enrollment-token";
constexpr std::size_t kMaxDeviceNameChars = 64;

// The header's first value when every byte is visible ASCII or a tab; used as received.
std::optional<std::string_view> enrollment_token(const http::Headers& headers) {
  auto value = headers.get(kEnrollmentHeader);
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  return value;
}

bool enrollment_token_valid(std::string_view presented, std::string_view configured) {
  return http::secrets_equal(presented, configured);
}

struct DeviceKey {
  std::vector<std::uint8_t> bytes;
  std::string fingerprint;
};

// The enrolled key's 32 bytes and fingerprint (kept out of the coroutine frames as plain values).
core::Result<DeviceKey> decode_device_key(std::string_view text) {
  auto key = identity::decode_public_key(text);
  if (!key) return std::unexpected(key.error());
  return DeviceKey{std::vector<std::uint8_t>(key->begin(), key->end()), identity::compute_fingerprint(*key)};
}

// Audit details, built outside the coroutines (braced literals do not go into g++ 12 coroutine frames).
json::Value enrolled_detail(const sync::DeviceSummary& device) {
  return json::Value{{"name", device.name},
                     {"platform", std::string(json::enum_text(device.platform))},
                     {"fingerprint", device.fingerprint},
                     {"status", std::string(json::enum_text(device.status))}};
}

json::Value revoked_detail(const core::Uuid& target, std::uint64_t count) {
  return json::Value{{"target_device_id", target.to_string()}, {"sessions_revoked", count}};
}

http::Response kind_answer_response(const core::ErrorKind& e) { return CentreApiError::from_error_kind(e).into_response(); }

http::Response kind_answer_response(const core::Error& e) {
  if (e.kind()) return kind_answer_response(*e.kind());
  return kind_answer_response(core::ErrorKind::internal(e.joined()));
}

}  // namespace

std::expected<sync::DeviceSummary, core::ErrorKind> device_summary_from_row(const store::DeviceRow& row) {
  auto platform = core::parse_device_platform(row.platform);
  if (!platform) return std::unexpected(platform.error());
  auto status = core::parse_device_status(row.status);
  if (!status) return std::unexpected(status.error());
  return sync::DeviceSummary{.id = row.id,
                             .name = row.name,
                             .platform = *platform,
                             .fingerprint = row.fingerprint,
                             .status = *status,
                             .capabilities = row.capabilities,
                             .os_version = row.os_version,
                             .app_version = row.app_version,
                             .last_seen_at = row.last_seen_at,
                             .created_at = row.created_at};
}

asio::awaitable<http::Response> enroll_device(CentreState state, http::Request& req) {
  if (auto read = co_await http::read_json_body(req); !read) co_return std::move(read.error());
  auto body = json::from_text<sync::EnrollDeviceRequest>(req.body);
  if (!body) co_return http::refusal_response(json::body_refusal(body.error()));

  auto token = enrollment_token(req.headers);
  if (!token)
    co_return CentreApiError::make(401, "unauthorized", "missing x-kiv-enrollment-token header").into_response();
  // Digests of both sides, compared in constant time; the configured token is never compared directly.
  if (!enrollment_token_valid(*token, state.config->enrollment_token))
    co_return CentreApiError::make(403, "forbidden", "enrolment token is not valid").into_response();

  auto name = core::trim_white_space(body->name);
  auto chars = core::count_chars(name);
  if (chars < 1 || chars > kMaxDeviceNameChars)
    co_return CentreApiError::make(400, "invalid_input", "device name must be between 1 and 64 characters")
        .into_response();

  auto key = decode_device_key(body->public_key);
  if (!key) co_return kind_answer_response(key.error());

  auto owner_name = state.config->owner_name;
  auto owner = co_await store::run(*state.db, [&](pqxx::connection& c) { return store::ensure_owner_user(c, owner_name); });
  if (!owner) co_return CentreApiError::from_store_error(owner.error()).into_response();

  store::DeviceUpsert upsert{.user_id = owner->id,
                             .name = std::string(name),
                             .platform = std::string(json::enum_text(body->platform)),
                             .public_key = std::move(key->bytes),
                             .fingerprint = std::move(key->fingerprint),
                             .capabilities = body->capabilities,
                             .os_version = body->os_version,
                             .app_version = body->app_version};
  auto row = co_await store::run(*state.db, [&](pqxx::connection& c) { return store::upsert_device(c, upsert); });
  if (!row) co_return CentreApiError::from_store_error(row.error()).into_response();

  auto summary = device_summary_from_row(*row);
  if (!summary) co_return kind_answer_response(summary.error());

  co_await write_audit_log(state, owner->id, summary->id, "device.enrolled", enrolled_detail(*summary));

  sync::EnrollDeviceResponse reply{.device = std::move(*summary),
                                   .user = sync::UserSummary{owner->id, owner->display_name},
                                   .server_time = core::now_utc()};
  co_return http::Response::json(json::to_text(reply));
}

asio::awaitable<http::Response> list_devices(CentreState state, http::Request& req) {
  auto session = co_await authenticate(state, req);
  if (!session) co_return session.error().into_response();
  auto user_id = session->user_id;
  auto rows = co_await store::run(*state.db, [&](pqxx::connection& c) { return store::list_user_devices(c, user_id); });
  if (!rows) co_return CentreApiError::from_store_error(rows.error()).into_response();
  sync::DeviceListResponse reply;
  reply.devices.reserve(rows->size());
  for (const auto& row : *rows) {
    auto summary = device_summary_from_row(row);
    if (!summary) co_return kind_answer_response(summary.error());
    reply.devices.push_back(std::move(*summary));
  }
  co_return http::Response::json(json::to_text(reply));
}

asio::awaitable<http::Response> revoke_device(CentreState state, http::Request& req) {
  std::string segment(req.param("device_id"));
  auto session = co_await authenticate(state, req);
  if (!session) co_return session.error().into_response();
  auto target = core::parse_uuid_text(segment);
  if (!target) co_return kind_answer_response(core::ErrorKind::invalid_input("invalid id: " + segment));

  // Only a device of the caller's own user can match.
  auto user_id = session->user_id;
  auto device_id = *target;
  auto revoked = co_await store::run(
      *state.db, [&](pqxx::connection& c) { return store::revoke_user_device(c, device_id, user_id); });
  if (!revoked) co_return CentreApiError::from_store_error(revoked.error()).into_response();
  if (!*revoked) co_return CentreApiError::make(404, "not_found", "device not found or already revoked").into_response();

  auto summary = device_summary_from_row((*revoked)->device);
  if (!summary) co_return kind_answer_response(summary.error());
  auto count = (*revoked)->sessions_revoked;
  co_await write_audit_log(state, session->user_id, session->device_id, "device.revoked",
                           revoked_detail(device_id, count));
  sync::RevokeDeviceResponse reply{.device = std::move(*summary), .sessions_revoked = count};
  co_return http::Response::json(json::to_text(reply));
}

}  // namespace kiv::server

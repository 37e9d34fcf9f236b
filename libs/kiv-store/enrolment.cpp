/*
 * Enrols a device under the owner account and revokes one, each as a fixed chain of steps in the
 * caller's transaction. Each step needs the result of an earlier one, and the first failure ends
 * the chain. Returning a failure undoes nothing here: what earlier steps wrote stays until the
 * caller commits or rolls back.
 */
#include "kiv-store/enrolment.hpp"

#include <pqxx/pqxx>

#include "kiv-store/identity.hpp"
#include "kiv-store/live_notice.hpp"

namespace kiv::store {

Outcome<EnrolledDevice> enrol_device(
    pqxx::dbtransaction& tx, std::string_view owner_name, DeviceUpsert device,
    const std::function<json::Value(const sync::DeviceSummary&)>& audit_detail) {
  auto owner = ensure_owner_user(tx, owner_name);
  if (!owner) return std::unexpected(Failure(std::move(owner.error())));
  // Overwrites any user id the caller filled in, so the device can only land under the owner; the
  // parameter is taken by value for this.
  device.user_id = owner->id;
  auto row = upsert_device(tx, device);
  if (!row) return std::unexpected(Failure(std::move(row.error())));
  auto summary = device_summary_from_row(*row);
  if (!summary) return std::unexpected(Failure(std::move(summary.error())));
  write_audit_log(tx, owner->id, summary->id, "device.enrolled", audit_detail(*summary));
  return EnrolledDevice{std::move(*owner), std::move(*summary)};
}

Outcome<std::optional<RevokedDeviceSummary>> revoke_device(
    pqxx::dbtransaction& tx, const AuthSession& caller, const core::Uuid& device_id,
    const std::function<json::Value(std::uint64_t sessions_revoked)>& audit_detail) {
  auto revoked = revoke_user_device(tx, device_id, caller.user_id);
  if (!revoked) return std::unexpected(Failure(std::move(revoked.error())));
  // No such unrevoked device: leaves before the notice and the audit row, so a repeated revocation
  // records nothing.
  if (!*revoked) return std::nullopt;
  RevokedNotice notice{caller.user_id, device_id, std::nullopt};
  // Comes before the summary is built, so that a device whose summary is refused has still had its
  // notice sent along with the revocation.
  if (auto told = notify_live(tx, notice); !told) return std::unexpected(Failure(std::move(told.error())));
  auto summary = device_summary_from_row((*revoked)->device);
  if (!summary) return std::unexpected(Failure(std::move(summary.error())));
  const auto count = (*revoked)->sessions_revoked;
  write_audit_log(tx, caller.user_id, caller.device_id, "device.revoked", audit_detail(count));
  return RevokedDeviceSummary{std::move(*summary), count};
}

}  // namespace kiv::store

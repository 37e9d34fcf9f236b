#pragma once
// Enrolling a device under the owner account and revoking one, each one unit of work with its audit
// row. Run them with store::run.

#include <functional>
#include <string_view>

#include "json/value.hpp"
#include "kiv-store/auth.hpp"
#include "kiv-store/outcome.hpp"
#include "kiv-sync/devices.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

struct EnrolledDevice {
  UserRow owner;
  sync::DeviceSummary device;
};

// The owner account (created under `owner_name` when there is none), the device inserted or refreshed
// under it (the upsert's user_id is the owner's), its summary and the audit row "device.enrolled" with
// `audit_detail(summary)`. A stored device that has no summary gives that refusal, with the rows kept
// and no audit row.
Outcome<EnrolledDevice> enrol_device(
    pqxx::dbtransaction& tx, std::string_view owner_name, DeviceUpsert device,
    const std::function<json::Value(const sync::DeviceSummary&)>& audit_detail);

struct RevokedDeviceSummary {
  sync::DeviceSummary device;
  std::uint64_t sessions_revoked = 0;
};

// revoke_user_device with the notice that ends the device's live sessions, then the device's summary
// and the audit row "device.revoked" by the caller's session with `audit_detail(count)`. None when the user
// has no such unrevoked device; a refused summary as its refusal, the revocation kept and no audit row.
Outcome<std::optional<RevokedDeviceSummary>> revoke_device(
    pqxx::dbtransaction& tx, const AuthSession& caller, const core::Uuid& device_id,
    const std::function<json::Value(std::uint64_t sessions_revoked)>& audit_detail);

}  // namespace kiv::store

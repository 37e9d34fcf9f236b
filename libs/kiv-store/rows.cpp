/*
 * Turns a stored device row into its public summary, parsing the platform and status texts on the
 * way; the first text that fails to parse ends the conversion with its error.
 */
#include "kiv-store/rows.hpp"

#include "kiv-core/enums.hpp"

namespace kiv::store {

std::expected<sync::DeviceSummary, core::ErrorKind> device_summary_from_row(const DeviceRow& row) {
  auto platform = core::parse_device_platform(row.platform);
  if (!platform) return std::unexpected(platform.error());
  auto status = core::parse_device_status(row.status);
  if (!status) return std::unexpected(status.error());
  // user_id, public_key and revoked_at stay behind in the row. The designated initialisers must
  // keep the order in which DeviceSummary declares its members.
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

}  // namespace kiv::store

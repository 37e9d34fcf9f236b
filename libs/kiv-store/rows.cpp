#include "kiv-store/rows.hpp"

#include <pqxx/row>

#include "kiv-core/enums.hpp"
#include "kiv-store/columns.hpp"

namespace kiv::store {

UserRow user_row_from(const pqxx::row& r) {
  return UserRow{read_uuid(r[0]), read_text(r[1]), read_optional_text(r[2]), r[3].as<bool>(),
                 read_time(r[4])};
}

DeviceRow device_row_from(const pqxx::row& r) {
  return DeviceRow{read_uuid(r[0]),          read_uuid(r[1]),           read_text(r[2]),
                   read_text(r[3]),          read_bytes(r[4]),          read_text(r[5]),
                   read_text(r[6]),          read_json(r[7]),           read_optional_text(r[8]),
                   read_optional_text(r[9]), read_optional_time(r[10]), read_time(r[11]),
                   read_optional_time(r[12])};
}

std::expected<sync::DeviceSummary, core::ErrorKind> device_summary_from_row(const DeviceRow& row) {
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

}  // namespace kiv::store

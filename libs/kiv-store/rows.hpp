#pragma once
// Readers of users and devices rows, shared by the store's sources (pulls in libpqxx).

#include <pqxx/row>

#include "kiv-store/identity.hpp"

namespace kiv::store {

// A row of the owner columns "id, display_name, email, is_owner, created_at".
UserRow user_row_from(const pqxx::row& r);
// A row of kDeviceColumns.
DeviceRow device_row_from(const pqxx::row& r);

}  // namespace kiv::store

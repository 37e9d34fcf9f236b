#pragma once
// The reply of GET /v1/sync/state: how far the device's cursor is behind the owner's log.

#include <cstdint>

#include "json/api.hpp"
#include "kiv-core/json_types.hpp"

namespace kiv::sync {

struct SyncStateResponse {
  core::Uuid device_id;
  std::int64_t device_cursor = 0;
  std::int64_t user_high_water = 0;
  std::int64_t behind_by = 0;  // never negative
  core::UtcTime server_time;
};

constexpr auto describe(json::tag<SyncStateResponse>) {
  using R = SyncStateResponse;
  return json::record<R>("SyncStateResponse", json::required("device_id", &R::device_id),
                         json::required("device_cursor", &R::device_cursor),
                         json::required("user_high_water", &R::user_high_water),
                         json::required("behind_by", &R::behind_by),
                         json::required("server_time", &R::server_time));
}

}  // namespace kiv::sync

#pragma once
// Device enrolment, listing and revocation.

#include <string>

#include "http/headers.hpp"
#include "kiv-sync/devices.hpp"
#include "server/routes/handler.hpp"

namespace kiv::server {

// POST /v1/devices/enroll: enrols a device with the enrolment-token header.
Answer enroll_device(CentreState state, sync::EnrollDeviceRequest body, http::Headers headers);

// GET /v1/devices: the owner's devices.
Answer list_devices(CentreState state, Session session);

// POST /v1/devices/{device_id}/revoke: revokes a device and its sessions; the id is read after the
// session check.
Answer revoke_device(CentreState state, Session session, std::string device_id);

}  // namespace kiv::server

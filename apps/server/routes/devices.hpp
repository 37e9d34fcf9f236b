#pragma once
// Device enrolment, listing and revocation, and the one conversion of a stored device to its summary.

#include <expected>

#include "kiv-core/error.hpp"
#include "kiv-store/identity.hpp"
#include "kiv-sync/devices.hpp"
#include "server/routes/handler.hpp"

namespace kiv::server {

// The public summary of a stored device: InvalidInput "unknown platform: {}" or "unknown device
// status: {}" for a text outside its set (the platform is checked first).
std::expected<sync::DeviceSummary, core::ErrorKind> device_summary_from_row(const store::DeviceRow& row);

// POST /v1/devices/enroll: enrols a device with the enrolment-token header.
boost::asio::awaitable<http::Response> enroll_device(CentreState state, http::Request& req);

// GET /v1/devices: the owner's devices.
boost::asio::awaitable<http::Response> list_devices(CentreState state, http::Request& req);

// POST /v1/devices/{device_id}/revoke: revokes a device and its sessions.
boost::asio::awaitable<http::Response> revoke_device(CentreState state, http::Request& req);

}  // namespace kiv::server

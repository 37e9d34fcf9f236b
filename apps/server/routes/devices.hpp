#pragma once
// Device enrolment, listing and revocation.
// Until a handler's body is built it answers 500 with the centre's error body.

#include "server/routes/handler.hpp"

namespace kiv::server {

// POST /v1/devices/enroll: enrols a device with the enrolment-token header.
boost::asio::awaitable<http::Response> enroll_device(CentreState state, http::Request& req);

// GET /v1/devices: the owner's devices.
boost::asio::awaitable<http::Response> list_devices(CentreState state, http::Request& req);

// POST /v1/devices/{device_id}/revoke: revokes a device and its sessions.
boost::asio::awaitable<http::Response> revoke_device(CentreState state, http::Request& req);

}  // namespace kiv::server

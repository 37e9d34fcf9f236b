#pragma once
// The status route: the overview of this device's service in one answer.

#include <boost/asio/awaitable.hpp>

#include "http/response.hpp"
#include "kiv-api/status.hpp"
#include "kiv-core/error.hpp"
#include "local/base/state.hpp"

namespace kiv::local {

// Gathers the status; reads the saved files and the replica and changes nothing. A missing or invalid
// identity only leaves the device members out; a missing session means no session; an invalid
// session file and every replica failure fail the whole gathering. Agents are counted without being
// asked for their description.
boost::asio::awaitable<core::Result<api::ServiceStatus>> build_service_status(LocalState state);

// GET /v1/status
boost::asio::awaitable<http::Response> report_status(LocalState state);

}  // namespace kiv::local

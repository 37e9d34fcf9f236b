#pragma once
// The status route: the overview of this device's service in one answer.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "http/response.hpp"
#include "kiv-api/status.hpp"
#include "kiv-core/error.hpp"
#include "local/runtime/home_files.hpp"
#include "local/runtime/replica_workers.hpp"
#include "local/runtime/state.hpp"

namespace kiv::local {

// Status's reading of the replica (its counts, the cursor, the active tasks) and of the saved files, on
// the replica's read lane. Requests asking at about the same time share one reading, and each reading
// begins after the requests it answers arrived (sqlite::SharedJob). `replica` must outlive it.
class StatusReads;
std::shared_ptr<StatusReads> make_status_reads(ReplicaWorkers& replica,
                                               std::shared_ptr<const HomeFiles> files);

// Gathers the status; reads the saved files and the replica and changes nothing. A missing or invalid
// identity only leaves the device members out; a missing session means no session; an invalid
// session file and every replica failure fail the whole gathering. Agents are counted without being
// asked for their description.
boost::asio::awaitable<core::Result<api::ServiceStatus>> build_service_status(LocalState state);

// GET /v1/status
boost::asio::awaitable<http::Response> report_status(LocalState state);

}  // namespace kiv::local

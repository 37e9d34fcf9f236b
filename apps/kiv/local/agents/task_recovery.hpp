#pragma once
// What a service that stopped (or was killed) with agent tasks running left behind, ended at the next
// start: the process groups and containers their runs put on record, and the tasks' records, which
// would otherwise read "queued" or "running" for ever.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "kiv-core/error.hpp"

namespace kiv::local {

inline constexpr std::string_view kServiceStoppedWhileRunning = "the service stopped while the task ran";

// Kills each recorded process group that is still the one recorded, starts the removal of each
// recorded container, and marks every "queued" or "running" task failed with a `failed` event, both
// saying kServiceStoppedWhileRunning; the records of the runs are then dropped. For the service's
// start, before it serves. Gives the number of tasks marked.
core::Result<std::size_t> end_interrupted_tasks(const std::filesystem::path& home);

}  // namespace kiv::local

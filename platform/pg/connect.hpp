#pragma once
// Opens one PostgreSQL connection of its own, for the pool and for a listener.

#include <chrono>
#include <memory>
#include <string>

#include "pg/error.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::pg {

// Connects to `url` within `timeout` (libpq waits at least 2 s; a connect_timeout in the URL wins).
// A connection that breaks later stays broken: libpqxx never opens it again behind the caller's back,
// so session state such as advisory locks or LISTEN is never lost without notice. The URL is never put
// into the error.
Result<std::unique_ptr<pqxx::connection>> open_connection(const std::string& url,
                                                          std::chrono::milliseconds timeout);

}  // namespace kiv::pg

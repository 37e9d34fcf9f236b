#pragma once
// Opens one PostgreSQL connection of its own, for the pool and for a listener.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "pg/error.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::pg {

// Connects to `url` within `timeout` (libpq waits at least 2 s; a connect_timeout in the URL wins).
// A connection that breaks later stays broken: libpqxx never opens it again behind the caller's back,
// so session state such as advisory locks or LISTEN is never lost without notice. The URL is never put
// into the error.
Result<std::unique_ptr<pqxx::connection>> open_connection(const std::string& url,
                                                          std::chrono::milliseconds timeout);

// `url` with a libpq connection parameter added, in the URL's own form (a URI's query, or key=value);
// a parameter the URL names already wins.
std::string with_parameter(const std::string& url, std::string_view key, std::string_view value);

}  // namespace kiv::pg

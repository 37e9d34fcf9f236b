#include "pg/connect.hpp"

#include <algorithm>
#include <pqxx/pqxx>

namespace kiv::pg {

// libpq waits at least 2 seconds for a connection; the acquire time-out bounds it from above.
namespace {

std::string with_connect_timeout(const std::string& url, std::chrono::milliseconds timeout) {
  if (url.find("connect_timeout") != std::string::npos) return url;
  auto seconds = std::max<std::int64_t>(2, (timeout.count() + 999) / 1000);
  bool is_uri = url.starts_with("postgres://") || url.starts_with("postgresql://");
  if (!is_uri) return url + (url.empty() ? "" : " ") + "connect_timeout=" + std::to_string(seconds);
  if (url.find('#') != std::string::npos) return url;
  return url + (url.find('?') == std::string::npos ? "?" : "&") +
         "connect_timeout=" + std::to_string(seconds);
}

}  // namespace

Result<std::unique_ptr<pqxx::connection>> open_connection(const std::string& url,
                                                          std::chrono::milliseconds timeout) {
  try {
    auto conn = std::make_unique<pqxx::connection>(with_connect_timeout(url, timeout));
    // A connection that broke must not come back silently as a new session.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    conn->inhibit_reactivation(true);
#pragma GCC diagnostic pop
    return conn;
  } catch (...) {
    return std::unexpected(current_exception_error());
  }
}

}  // namespace kiv::pg

#include "pg/connect.hpp"

#include <algorithm>
#include <pqxx/pqxx>

namespace kiv::pg {

namespace {

// Whether the URL sets `key`: the name followed by "=" (blanks between allowed, as key=value lists have).
bool names(const std::string& url, std::string_view key) {
  for (auto at = url.find(key); at != std::string::npos; at = url.find(key, at + 1)) {
    auto end = url.find_first_not_of(' ', at + key.size());
    if (end != std::string::npos && url[end] == '=') return true;
  }
  return false;
}

}  // namespace

std::string with_parameter(const std::string& url, std::string_view key, std::string_view value) {
  if (names(url, key)) return url;
  const std::string pair = std::string(key) + "=" + std::string(value);
  bool is_uri = url.starts_with("postgres://") || url.starts_with("postgresql://");
  if (!is_uri) return url + (url.empty() ? "" : " ") + pair;
  if (url.find('#') != std::string::npos) return url;
  return url + (url.find('?') == std::string::npos ? "?" : "&") + pair;
}

Result<std::unique_ptr<pqxx::connection>> open_connection(const std::string& url,
                                                          std::chrono::milliseconds timeout) {
  try {
    // libpq waits at least 2 seconds for a connection; the caller's time-out bounds it from above.
    const auto seconds = std::max<std::int64_t>(2, (timeout.count() + 999) / 1000);
    auto conn =
        std::make_unique<pqxx::connection>(with_parameter(url, "connect_timeout", std::to_string(seconds)));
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

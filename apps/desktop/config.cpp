#include "desktop/config.hpp"

#include <cstdlib>

#include "kiv-core/text.hpp"
#include "kiv-home/home_dir.hpp"
#include "kiv-home/service_token.hpp"

namespace kiv::desktop {

std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || !core::is_utf8(raw)) return std::nullopt;
  return std::string(raw);
}

std::string local_url(std::optional<std::string> from_env) {
  std::string url = from_env ? std::move(*from_env) : std::string(kDefaultLocalUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

core::Result<std::string> local_token() {
  if (auto token = env_text("KIV_LOCAL_TOKEN")) return std::move(*token);
  auto home = home::home_dir();
  if (!home) return core::fail(std::move(home.error()));
  return home::service_token(*home);
}

bool low_motion_requested() {
  return env_text("KIV_LOW_MOTION").has_value();
}

}  // namespace kiv::desktop

/*
 * Finds the centre's address and pairs its client with the saved session. Sources are tried in
 * turn, and a later one is read only when the earlier ones gave nothing. Nothing here contacts the
 * centre.
 */
#include "cli/centre_session.hpp"

#include "cli/user_agent.hpp"
#include "kiv-core/env.hpp"
#include "kiv-home/home_dir.hpp"
#include "kiv-home/identity.hpp"

namespace kiv::cli {

namespace {

std::optional<std::string> saved_server(const std::filesystem::path& home) {
  // An identity that loads but names no server also falls through to the session.
  if (auto identity = home::load_identity(home); identity && identity->server) return identity->server;
  if (auto session = home::load_session(home); session && *session) return (*session)->server;
  return std::nullopt;
}

}  // namespace

core::Result<centre_client::CentreClient> resolve_server_url(const std::optional<std::string>& server,
                                                             const std::filesystem::path& home) {
  // Presence decides, not content: an empty --server ends the search and goes on to centre_client.
  std::optional<std::string> chosen = server;
  if (!chosen) chosen = core::env_value("KIV_SERVER");
  if (!chosen) chosen = saved_server(home);
  if (!chosen) return core::fail(core::Error(std::string(kNoServer)));
  return centre_client::centre_client(*chosen, kUserAgent);
}

core::Result<CentreSession> centre_session_client(const Cli& cli) {
  auto home = home::home_dir();
  if (!home) return core::fail(std::move(home.error()));
  auto session = home::require_session(*home);
  if (!session) return core::fail(std::move(session.error()));
  auto centre = resolve_server_url(cli.server, *home);
  if (!centre) return core::fail(std::move(centre.error()));
  // The home path is moved last, after both lookups have used it.
  return CentreSession{std::move(*centre), std::move(*session), std::move(*home)};
}

}  // namespace kiv::cli

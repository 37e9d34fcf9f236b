#pragma once
// The command line's way to the centre: which address it talks to, and with which saved session.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "centre_client/client.hpp"
#include "cli/command.hpp"
#include "kiv-core/error.hpp"
#include "kiv-home/session.hpp"

namespace kiv::cli {

inline constexpr std::string_view kNoServer =
    "no server configured; pass --server or run `kiv enroll --server URL`";

// The client of the first address found: `server` (the global --server), else KIV_SERVER when it is
// set and valid UTF-8 (empty included), else the `server` of identity.json, else that of
// session.json; a file that cannot be read counts as holding none. The address loses its trailing
// "/". Failures: kNoServer, then those of centre_client::centre_client.
core::Result<centre_client::CentreClient> resolve_server_url(const std::optional<std::string>& server,
                                                             const std::filesystem::path& home);

struct CentreSession {
  centre_client::CentreClient centre;
  home::Session session;  // its token is the bearer token of every request
  std::filesystem::path home;
};

// home_dir, require_session, then resolve_server_url with the global --server: a missing or expired
// session is reported before a missing server, and nothing is sent before all three are in order.
core::Result<CentreSession> centre_session_client(const Cli& cli);

}  // namespace kiv::cli

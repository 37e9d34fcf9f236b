#pragma once
// The managed OpenCode installation as the command line recorded it in install.json.

#include <filesystem>
#include <optional>
#include <string>

#include "json/api.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/json_types.hpp"

namespace kiv::agents {

struct ManagedInstall {
  std::string root;    // installation root: the child environment, the Docker mount, the runtime file
  std::string binary;  // the OpenCode program file
  std::string version;
  std::string sha256;
  std::string source;
  core::UtcTime installed_at;
};

constexpr auto describe(json::tag<ManagedInstall>) {
  using M = ManagedInstall;
  return json::record<M>("ManagedInstall", json::required("root", &M::root),
                         json::required("binary", &M::binary), json::required("version", &M::version),
                         json::required("sha256", &M::sha256), json::required("source", &M::source),
                         json::required("installed_at", &M::installed_at));
}

inline constexpr std::string_view kInstallFile = "install.json";

// The agent directory: <home>/agents/opencode, where install.json lies.
inline std::filesystem::path managed_agent_dir(const std::filesystem::path& home) {
  return home / "agents" / "opencode";
}

// `<agent_dir>/install.json`: none when its status cannot be read (usually: it does not exist).
// Fails with the read failure as it stands; "invalid manifest at {path}" caused by the JSON reader's
// message, by "root {root} is not the managed directory {agent_dir}" or by "binary {binary} lies
// outside the managed directory {agent_dir}" (links resolved); "managed OpenCode binary is missing:
// {binary}" when `binary` names no regular file (links followed; relative to the working directory);
// "managed OpenCode binary {binary} does not match the SHA-256 recorded in {path}" when the program's
// digest is not `sha256` (hexadecimal digits in either case).
core::Result<std::optional<ManagedInstall>> load_managed_install(const std::filesystem::path& agent_dir);

// The SHA-256 of a file, read in pieces, as 64 lower-case hexadecimal digits. Fails with "could not
// read {path}" or "could not hash {path}" over the system's reason.
core::Result<std::string> program_sha256(const std::filesystem::path& path);

}  // namespace kiv::agents

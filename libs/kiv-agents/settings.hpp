#pragma once
// What the agent takes from the environment and the runtime files, and the isolated environment
// every OpenCode process gets inside the managed installation.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kiv-api/agent.hpp"
#include "kiv-core/error.hpp"

namespace kiv::agents {

inline constexpr std::string_view kDefaultDockerImage = "kiv-opencode:local";
inline constexpr std::string_view kDefaultDockerEntrypoint = "/usr/local/bin/opencode";

// Runtime choice, first decision wins: KIV_AGENT_RUNTIME when it holds a runtime word; else the file
// "runtime" beside the root (in its parent directory), else the one inside the root, each deciding
// once it can be read (a word that is not a runtime word meaning local); else local.
api::AgentRuntime load_agent_runtime(const std::filesystem::path& root);

// KIV_AGENT_AUTO_APPROVE is exactly "1" or, ignoring ASCII case, "true" (not trimmed).
bool auto_approve_from_env();

// The container settings the agent keeps: KIV_AGENT_DOCKER_IMAGE and KIV_AGENT_DOCKER_ENTRYPOINT,
// unchanged (not trimmed), else their defaults.
struct DockerSettings {
  std::string image{kDefaultDockerImage};
  std::string entrypoint{kDefaultDockerEntrypoint};
};
DockerSettings docker_settings_from_env();

// "--user" and "{uid}:{gid}": the values as set when KIV_AGENT_DOCKER_UID and KIV_AGENT_DOCKER_GID
// both are set and not blank, else the service's own, so that a container never runs as the image's
// user (root by Docker's default) and what it writes in the workspace is the service user's.
std::vector<std::string> docker_user_arg();

// KIV_AGENT_DOCKER_NETWORK as set (untrimmed), when it is set and not blank.
std::optional<std::string> docker_network();

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME, TMPDIR, OPENCODE_CONFIG and
// OPENCODE_CONFIG_DIR, in that order, all below the root; joined, never normalised.
EnvPairs opencode_child_env(const std::filesystem::path& root);

// An absolute path unchanged; a relative one joined onto the working directory (not normalised).
// Fails with the system's reason when the working directory cannot be read.
core::Result<std::filesystem::path> absolute_workspace_path(const std::filesystem::path& path);

}  // namespace kiv::agents

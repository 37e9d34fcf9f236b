/*
 * Works out the agent's settings from environment variables and small files, and builds the
 * variables for OpenCode's own process. The functions keep no state between calls and do not
 * depend on each other's order; what they share is the installation root passed in by the caller.
 * Missing values mostly end in a default rather than an error.
 */
#include "kiv-agents/settings.hpp"

#include <unistd.h>

#include <cstdlib>

#include "kiv-core/env.hpp"
#include "kiv-core/text.hpp"
#include "kiv-home/private_file.hpp"

namespace kiv::agents {

namespace {

// The runtime a file decides, when it can be read as text.
std::optional<api::AgentRuntime> runtime_file(const std::filesystem::path& path) {
  auto text = home::read_text_file(path);
  if (!text) return std::nullopt;
  // An unreadable file gives no value, so the caller tries the next place; an unknown word gives
  // Local and ends the search there.
  return api::parse_runtime_setting(*text).value_or(api::AgentRuntime::Local);
}

}  // namespace

api::AgentRuntime load_agent_runtime(const std::filesystem::path& root) {
  if (auto set = core::env_value("KIV_AGENT_RUNTIME")) {
    if (auto runtime = api::parse_runtime_setting(*set)) return *runtime;
  }
  // A bare relative root such as "kiv" has no parent, and the parent of "/" is "/" itself, so both
  // skip this step. For /srv/kiv the files tried are /srv/runtime, then /srv/kiv/runtime.
  if (root.has_parent_path() && root != root.root_path()) {
    if (auto runtime = runtime_file(root.parent_path() / "runtime")) return *runtime;
  }
  if (auto runtime = runtime_file(root / "runtime")) return *runtime;
  return api::AgentRuntime::Local;
}

bool auto_approve_from_env() {
  auto value = core::env_value("KIV_AGENT_AUTO_APPROVE");
  return value && (*value == "1" || core::ascii_lower(*value) == "true");
}

DockerSettings docker_settings_from_env() {
  DockerSettings settings;
  if (auto image = core::env_value("KIV_AGENT_DOCKER_IMAGE")) settings.image = *image;
  if (auto entrypoint = core::env_value("KIV_AGENT_DOCKER_ENTRYPOINT")) settings.entrypoint = *entrypoint;
  return settings;
}

std::vector<std::string> docker_user_arg() {
  auto uid = core::env_value("KIV_AGENT_DOCKER_UID");
  auto gid = core::env_value("KIV_AGENT_DOCKER_GID");
  // The two ids are taken as a pair: with the uid set to 1000 and no gid, both come from the
  // service, never a mix.
  if (!uid || !gid || core::is_blank(*uid) || core::is_blank(*gid))
    return {"--user", std::to_string(::getuid()) + ":" + std::to_string(::getgid())};
  return {"--user", *uid + ":" + *gid};
}

std::optional<std::string> docker_network() {
  const char* value = std::getenv("KIV_AGENT_DOCKER_NETWORK");
  if (value == nullptr) return std::nullopt;
  // Copied at once, since a later change to the environment may invalidate the pointer from
  // getenv.
  std::string network(value);
  // Blank is judged on the text as far as it reads; the value goes on as its bytes stand.
  if (core::is_blank(core::utf8_lossy(network))) return std::nullopt;
  return network;
}

EnvPairs opencode_child_env(const std::filesystem::path& root) {
  const auto config = root / "config";
  const auto config_file = config / "opencode.json";
  return {
      {"XDG_CONFIG_HOME", config.string()},
      {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
      {"XDG_STATE_HOME", (root / "state").string()},
      {"TMPDIR", (root / "tmp").string()},
      {"OPENCODE_CONFIG", config_file.string()},
      {"OPENCODE_CONFIG_DIR", config_file.parent_path().string()},
  };
}

core::Result<std::filesystem::path> absolute_workspace_path(const std::filesystem::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return core::fail(core::Error(ec.message()));
  return cwd / path;
}

}  // namespace kiv::agents

#include "kiv-agents/managed_install.hpp"

#include <sys/stat.h>

#include "kiv-home/private_file.hpp"

namespace kiv::agents {

core::Result<std::optional<ManagedInstall>> load_managed_install(const std::filesystem::path& agent_dir) {
  const auto path = agent_dir / kInstallFile;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::optional<ManagedInstall>{};

  auto text = home::read_text_file(path);
  if (!text) return core::fail(core::Error(text.error()));

  auto install = json::from_text<ManagedInstall>(*text);
  if (!install) {
    return core::fail(
        core::Error(install.error().with_path()).context("invalid manifest at " + path.string()));
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(install->binary, ec)) {
    return core::fail("managed OpenCode binary is missing: {}", install->binary);
  }
  return std::optional<ManagedInstall>(std::move(*install));
}

}  // namespace kiv::agents

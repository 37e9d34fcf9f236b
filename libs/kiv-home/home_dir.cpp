/*
 * Chooses the home directory from the environment and creates it on request. The two steps are
 * separate, so finding the path leaves the disk untouched.
 */
#include "kiv-home/home_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "kiv-core/text.hpp"
#include "kiv-home/private_file.hpp"

namespace kiv::home {

std::string display(const std::filesystem::path& path) {
  return path.string();
}

core::Result<std::filesystem::path> home_dir() {
  if (const char* kiv_home = std::getenv("KIV_HOME"); kiv_home != nullptr) {
    std::string_view value(kiv_home);
    if (core::is_utf8(value) && !core::is_blank(value)) return std::filesystem::path(std::string(value));
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr)
    return core::fail(core::Error("environment variable not found").context("HOME is not set"));
  if (!core::is_utf8(home)) {
    // Both HOME failures share this context and differ in the cause beneath it.
    return core::fail(core::Error("environment variable was not valid unicode").context("HOME is not set"));
  }
  return std::filesystem::path(home) / ".kiv";
}

core::Status ensure_home_dir(const std::filesystem::path& home) {
  auto failed = [&](const std::error_code& ec) {
    return core::fail(core::Error(ec.message()).context("could not create " + display(home)));
  };
  std::error_code ec;
  if (std::filesystem::is_directory(home, ec)) return {};
  // A path with a trailing slash has no filename; "/a/b/" becomes "/a/b", so that its parent is
  // "/a" and not the directory itself.
  auto target = home.has_filename() ? home : home.parent_path();
  auto parent = target.parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return failed(ec);
  }
  // The last level is made apart from its parents so that mode 0700 applies to it alone.
  if (::mkdir(target.c_str(), 0700) != 0) {
    int err = errno;
    // Another process may have created the directory since the first check; a plain file of that
    // name still fails.
    if (err == EEXIST && std::filesystem::is_directory(target, ec)) return {};
    return failed(std::error_code(err, std::generic_category()));
  }
  return {};
}

}  // namespace kiv::home

#pragma once
// The home directory of the device programs and the names of the files saved in it.

#include <filesystem>
#include <string_view>

#include "kiv-core/error.hpp"

namespace kiv::home {

inline constexpr std::string_view kIdentityFile = "identity.json";
inline constexpr std::string_view kSessionFile = "session.json";
inline constexpr std::string_view kServiceTokenFile = "service-token";

// KIV_HOME when it is set, valid UTF-8 and not blank (used unchanged, not trimmed); else HOME joined
// with ".kiv". Nothing is created. Failure: "HOME is not set".
core::Result<std::filesystem::path> home_dir();

// Creates the directory and its missing parents; an existing directory is success. The home
// directory itself is made readable by its owner only. Failure: "could not create {path}".
core::Status ensure_home_dir(const std::filesystem::path& home);

// A path as it appears in messages.
std::string display(const std::filesystem::path& path);

}  // namespace kiv::home

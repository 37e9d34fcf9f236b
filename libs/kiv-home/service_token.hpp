#pragma once
// service-token: the bearer token of the local API, made by the first device program that needs it.

#include <filesystem>
#include <string>

#include "kiv-core/error.hpp"

namespace kiv::home {

std::filesystem::path service_token_path(const std::filesystem::path& home);

// Two fresh version-4 UUIDs as 32 hex digits each, joined by "-" (65 characters).
std::string new_service_token();

// The token in the file, trimmed of white space. A missing or blank file gets a new token first: a
// missing one is created exclusively, so programs starting together on a fresh home agree on one
// token. The value is secret: never log it.
// Failures: "could not read {path}" (no new token is made then), "could not create {home}",
// "could not write {path}".
core::Result<std::string> service_token(const std::filesystem::path& home);

}  // namespace kiv::home

#pragma once
// The dashboard's configuration, read from the environment at start-up. A value that is not valid
// UTF-8 counts as unset; no value is trimmed.

#include <optional>
#include <string>
#include <string_view>

#include "kiv-core/error.hpp"

namespace kiv::desktop {

inline constexpr std::string_view kDefaultLocalUrl = "http://127.0.0.1:17380";

// The variable's value unchanged when it is set and valid UTF-8 (the empty value included).
std::optional<std::string> env_text(const char* name);

// KIV_LOCAL_URL, else "http://127.0.0.1:17380", with every trailing "/" removed.
std::string local_url(std::optional<std::string> from_env);

// KIV_LOCAL_TOKEN unchanged, also when empty; else the home directory's service-token file, made
// with a fresh token when missing or blank (the home directory's and the file's errors as they are).
core::Result<std::string> local_token();

// KIV_LOW_MOTION set to anything, the empty value included.
bool low_motion_requested();

}  // namespace kiv::desktop

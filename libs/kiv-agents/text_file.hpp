#pragma once
// Whole files read as UTF-8 text.

#include <expected>
#include <filesystem>
#include <string>

namespace kiv::agents {

// Failure: the system's reason, or "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

}  // namespace kiv::agents

#pragma once
// Installs the managed OpenCode: a private copy of an OpenCode program under the agent directory,
// with the isolated directories it runs in, its opencode.json and the install.json that records it.
// The source program is only run with "--version", hashed and copied, never changed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kiv-agents/managed_install.hpp"
#include "kiv-core/error.hpp"

namespace kiv::agents {

// "opencode" and the platform's executable suffix.
std::string opencode_program_name();

// The first directory of PATH (in order; an empty entry is the working directory) holding a regular
// file (links followed) of that name; none when PATH is unset or no entry has one.
std::optional<std::filesystem::path> find_opencode_on_path();

// Checks and runs the source ("{source} --version" must exit with 0), hashes it, makes bin, config,
// data, cache, state, tmp and workspaces under `root`, copies the program to bin/.opencode-{id} and
// renames it over bin/opencode, writes config/opencode.json, then install.json (through
// write_file_atomically). The first failing step ends it; nothing done before is undone.
core::Result<ManagedInstall> install_managed_opencode(const std::filesystem::path& source,
                                                      const std::filesystem::path& root);

// install.json's text: the record indented by two blanks per level, no line feed after "}". Fails
// when a path is not valid UTF-8.
core::Result<std::string> serialize_managed_install(const ManagedInstall& install);

// Writes `content` to "{stem}.tmp-{id}" beside `target`, flushed to disk, and renames it over
// `target`, so a reader sees the old file or the new one. Fails with the system's reason.
core::Status write_file_atomically(const std::filesystem::path& target, std::string_view content);

}  // namespace kiv::agents

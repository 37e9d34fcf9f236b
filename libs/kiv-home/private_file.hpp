#pragma once
// Whole-file reads and writes of the saved device files. Files are created readable and writable by
// their owner only, and are put in place whole, so a reader never meets a partial file.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kiv::home {

// The whole file's bytes. Failure: the system's reason.
std::expected<std::string, std::string> read_bytes_file(const std::filesystem::path& path);

// The whole file as UTF-8 text. Failure: the system's reason, or "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// Writes `content` to a new owner-only file beside `path`, flushes it to disk, then renames it over
// `path` (replacing what was there). Failure: the system's reason; `path` is then unchanged.
std::expected<void, std::string> replace_private_file(const std::filesystem::path& path,
                                                      std::string_view content);

// As replace_private_file, but only when `path` does not exist yet: true when this call created it,
// false when the file already existed (it is left alone). Two callers never both get true.
std::expected<bool, std::string> create_private_file(const std::filesystem::path& path,
                                                     std::string_view content);

}  // namespace kiv::home

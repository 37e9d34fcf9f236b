#pragma once
// Files of the replica: the current state of each file, every version with its content, chunks of
// versions that arrived in chunks, and archivings with their restores. Nothing is ever deleted.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "kiv-api/file.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/event.hpp"
#include "sqlite/connection.hpp"

namespace kiv::replica {

// One row of `files`: the file as the routes show it, its metadata and the seq that wrote it.
struct FileRecord : api::FileDto {
  json::Value metadata;  // null when the stored text is not JSON
  std::int64_t seq = 0;
};

// The verified content of one version.
struct FileContent {
  std::string content_hash;
  std::int64_t version = 0;
  core::Bytes content;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string hash_content(std::span<const std::uint8_t> bytes);

// The "file" branch of the materialisation (create, update, append, delete, restore), inside the
// caller's transaction. An event already applied (a version row names it) writes nothing.
core::Status materialise_file_event(sqlite::Connection& db, const sync::SyncEvent& event);
// The "file_chunk" branch: stores the chunk, replacing one with the same file, version and index.
core::Status materialise_file_chunk_event(sqlite::Connection& db, const sync::SyncEvent& event);

// Live files, or all files, newest update first; "could not list files".
core::Result<std::vector<api::FileDto>> list_files(sqlite::Connection& db, bool include_archived,
                                                   std::int64_t limit);
// "could not read file".
core::Result<std::optional<FileRecord>> get_file(sqlite::Connection& db, const core::Uuid& id);
// Newest version first; "could not list file versions".
core::Result<std::vector<api::FileVersionDto>> list_file_versions(sqlite::Connection& db,
                                                                  const core::Uuid& file_id,
                                                                  std::int64_t limit);

// The content of a version (the newest when none is asked for), from the version row or else joined
// from its chunks, checked against the stored hash. None when the file has no version at all.
// Failures: "file version {} not found", "file version {} failed checksum verification".
core::Result<std::optional<FileContent>> read_file_content(sqlite::Connection& db, const core::Uuid& file_id,
                                                           std::optional<std::uint32_t> version);

}  // namespace kiv::replica

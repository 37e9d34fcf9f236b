#pragma once
// The centre's file store: one accepted file event becomes rows of files, file_versions and
// file_archives. A file is never erased: "delete" archives it, "restore" brings it back, every other
// operation writes a new version (content inline, chunk_count 1).
//
// apply_file_event runs under a savepoint in the caller's transaction and holds the file's lock (and
// its row lock) until that transaction ends, so one event is all or nothing and two events for one
// file never read the same current version.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-store/outcome.hpp"
#include "kiv-sync/payloads.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

// The columns of every select and returning clause on files, in the order of FileRow's members.
inline constexpr std::string_view kFileColumns =
    "id, user_id, name, relative_path, mime_type, content_hash, size_bytes, version, metadata, "
    "conversation_id, "
    "project_id, current_version_id, created_by_device_id, created_at, updated_at, archived_at, deleted_at, "
    "replication_state";

struct FileRow {
  core::Uuid id;
  core::Uuid user_id;
  std::string name;
  std::optional<std::string> relative_path;
  std::optional<std::string> mime_type;
  std::string content_hash;
  std::int64_t size_bytes = 0;
  std::int32_t version = 1;
  json::Value metadata;
  std::optional<core::Uuid> conversation_id;
  std::optional<core::Uuid> project_id;
  std::optional<core::Uuid> current_version_id;
  std::optional<core::Uuid> created_by_device_id;
  core::UtcTime created_at;
  core::UtcTime updated_at;
  std::optional<core::UtcTime> archived_at;
  std::optional<core::UtcTime> deleted_at;
  std::string replication_state;
};

struct FileVersionRow {
  core::Uuid id;
  core::Uuid file_id;
  std::int32_t version = 0;
  std::string content_hash;
  std::int64_t size_bytes = 0;
  std::int32_t chunk_count = 1;
  std::optional<core::Uuid> author_device_id;
  std::optional<core::Uuid> source_event_id;
  core::UtcTime created_at;
};

struct FileArchiveRow {
  core::Uuid id;
  core::Uuid file_id;
  core::Uuid user_id;
  std::int32_t version = 0;
  std::string content_hash;
  std::optional<std::string> reason;
  std::optional<core::UtcTime> restored_at;
  core::UtcTime created_at;
};

struct FileEventOutcome {
  struct Created {
    FileRow file;
    FileVersionRow version;
  };
  struct Updated {
    FileRow file;
    FileVersionRow version;
  };
  struct Archived {
    FileArchiveRow archive;
  };
  struct Restored {
    FileRow file;
  };
  std::variant<Created, Updated, Archived, Restored> value;
};

// Applies one file event by its operation text ("delete", "restore", anything else a write). Domain
// failures: InvalidInput "invalid base64 file content: {}", "file checksum mismatch: expected {}, got {}",
// "file event needs a content hash" (all before any statement), NotFound "file {}". Any failure rolls
// the event's statements back and leaves `tx` usable.
Outcome<FileEventOutcome> apply_file_event(pqxx::dbtransaction& tx, const core::Uuid& user_id,
                                           const core::Uuid& device_id, const core::Uuid& file_id,
                                           const core::Uuid& event_id, std::string_view op,
                                           const sync::FilePayload& payload);

}  // namespace kiv::store

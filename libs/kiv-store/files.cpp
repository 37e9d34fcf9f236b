/*
 * Applies one file event, which is a restore, a delete or otherwise a write, to the file row and
 * its version or archive rows. The content of a write is checked before the database is touched;
 * then one savepoint covers the lock on the file id and the statements of the chosen path. A write
 * adds a version and points the file at it, a delete records an archive row and marks the file
 * deleted, and a restore clears that mark. The path helpers rely on that lock and savepoint, so
 * call them only through apply_file_event.
 */
#include "kiv-store/files.hpp"

#include <fmt/format.h>

#include "json/api.hpp"
#include "kiv-store/columns.hpp"
#include "kiv-store/content_helpers.hpp"
#include "kiv-store/pg_values.hpp"
#include "kiv-store/savepoint.hpp"

namespace kiv::store {
namespace {

constexpr std::string_view kVersionColumns =
    "id, file_id, version, content_hash, size_bytes, chunk_count, author_device_id, source_event_id, "
    "created_at";

constexpr const char* kUpdateFile =
    "UPDATE files SET name = $3, relative_path = $4, mime_type = $5, content_hash = $6, size_bytes = $7, "
    "version = $8, metadata = $9, conversation_id = $10, project_id = $11, archived_at = NULL, deleted_at = "
    "NULL, "
    "updated_at = now() WHERE id = $1 AND user_id = $2";
constexpr const char* kInsertFile =
    "INSERT INTO files (id, user_id, name, relative_path, mime_type, content_hash, size_bytes, version, "
    "metadata, "
    "conversation_id, project_id, created_by_device_id) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12)";
constexpr const char* kSetCurrentVersion =
    "UPDATE files SET current_version_id = $2 WHERE id = $1 AND user_id = $3";
constexpr const char* kInsertArchive =
    "INSERT INTO file_archives (id, file_id, user_id, version, content_hash, reason, archived_by_device_id) "
    "VALUES ($1,$2,$3,$4,$5,$6,$7) RETURNING id, file_id, user_id, version, content_hash, reason, "
    "restored_at, "
    "created_at";
// Setting deleted_at is what hides the file from select_file, so a second delete finds nothing and
// is refused as not found. now() is fixed within a transaction, so the three times are equal.
constexpr const char* kArchiveFile =
    "UPDATE files SET archived_at = now(), deleted_at = now(), replication_state = 'local', updated_at = "
    "now() "
    "WHERE id = $1 AND user_id = $2";
// Marks just the newest archive that is not yet restored; older open ones stay open. Without an
// open archive the sub-select gives NULL, which matches no row, and the statement does nothing.
constexpr const char* kMarkRestored =
    "UPDATE file_archives SET restored_at = now() WHERE id = (SELECT id FROM file_archives WHERE file_id = "
    "$1 AND "
    "user_id = $2 AND restored_at IS NULL ORDER BY created_at DESC LIMIT 1)";

Failure file_not_found(const core::Uuid& file_id) {
  return Failure(core::ErrorKind::not_found(fmt::format("file {}", file_id.to_string())));
}

// Sees only files that are not deleted. With `lock` the row stays locked until the transaction
// ends, so the version read here cannot change before the write that builds on it.
std::optional<FileRow> select_file(pqxx::transaction_base& tx, const core::Uuid& file_id,
                                   const core::Uuid& user_id, bool lock) {
  auto sql = fmt::format("SELECT {} FROM files WHERE id = $1 AND user_id = $2 AND deleted_at IS NULL{}",
                         kFileColumns, lock ? " FOR UPDATE" : "");
  auto rows = tx.exec_params(sql, uuid_param(file_id), uuid_param(user_id));
  if (rows.empty()) return std::nullopt;
  return read_row<FileRow>(rows[0]);
}

// The checked content, effective hash and size of a write, before any statement.
struct WriteContent {
  std::optional<std::vector<std::uint8_t>> bytes;
  std::string hash;
  std::int64_t size = 0;
};

// With inline content the hash and size are computed from the bytes, and the payload's size is
// ignored. Without it the payload's own hash and size are taken as declared, and the hash is then
// required.
Outcome<WriteContent> check_write(const sync::FilePayload& payload) {
  auto content = decode_file_content(payload);
  if (!content) return std::unexpected(std::move(content.error()));
  WriteContent out{std::move(*content), payload.content_hash, payload.size_bytes};
  if (out.bytes) {
    auto digest = sha256_digest(*out.bytes);
    // Compared as text with a lower-case digest, so the same hash in upper-case digits is refused
    // as a mismatch. An empty hash skips the comparison and the digest takes its place.
    if (!payload.content_hash.empty() && payload.content_hash != digest)
      return std::unexpected(Failure(core::ErrorKind::invalid_input(
          fmt::format("file checksum mismatch: expected {}, got {}", payload.content_hash, digest))));
    out.hash = std::move(digest);
    out.size = static_cast<std::int64_t>(out.bytes->size());
  }
  if (out.hash.empty())
    return std::unexpected(Failure(core::ErrorKind::invalid_input("file event needs a content hash")));
  return out;
}

Outcome<FileEventOutcome> write_path(pqxx::transaction_base& tx, const core::Uuid& user_id,
                                     const core::Uuid& device_id, const core::Uuid& file_id,
                                     const core::Uuid& event_id, const sync::FilePayload& p, WriteContent c) {
  auto active = select_file(tx, file_id, user_id, true);
  // An existing file counts on from its stored version, whatever the payload says: stored 4 gives
  // 5 even if the payload carries 9. A new file takes the payload's version, with 0 read as 1, so
  // 0 gives 1 and 7 gives 7.
  std::int64_t version =
      active ? std::int64_t{active->version} + 1 : (p.version == 0 ? 1 : std::int64_t{p.version});
  auto metadata = json::to_text(p.metadata);
  if (active) {
    tx.exec_params(kUpdateFile, uuid_param(file_id), uuid_param(user_id), p.name, p.relative_path,
                   p.mime_type, c.hash, c.size, version, metadata, optional_uuid_param(p.conversation_id),
                   optional_uuid_param(p.project_id));
  } else {
    tx.exec_params(kInsertFile, uuid_param(file_id), uuid_param(user_id), p.name, p.relative_path,
                   p.mime_type, c.hash, c.size, version, metadata, optional_uuid_param(p.conversation_id),
                   optional_uuid_param(p.project_id), uuid_param(device_id));
  }
  auto insert_version = fmt::format(
      "INSERT INTO file_versions (id, file_id, version, content_hash, size_bytes, content, chunk_count, "
      "author_device_id, source_event_id) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9) RETURNING {}",
      kVersionColumns);
  auto version_id = uuid_param(core::new_id());
  // The two calls differ only in the content parameter: nullptr stores NULL, which marks a version
  // known by hash and size alone, without inline bytes.
  auto inserted =
      c.bytes ? tx.exec_params(insert_version, version_id, uuid_param(file_id), version, c.hash, c.size,
                               bytes_param(*c.bytes), 1, uuid_param(device_id), uuid_param(event_id))
              : tx.exec_params(insert_version, version_id, uuid_param(file_id), version, c.hash, c.size,
                               nullptr, 1, uuid_param(device_id), uuid_param(event_id));
  auto version_row = read_row<FileVersionRow>(exactly_one(inserted, "the file version insert"));
  // Set in a separate statement because the file row is written first, before the version it is to
  // point at exists.
  tx.exec_params(kSetCurrentVersion, uuid_param(file_id), uuid_param(version_row.id), uuid_param(user_id));
  // Read again so that the outcome carries the new current version and the times the database set;
  // `active` still holds the row from before the write.
  auto after = select_file(tx, file_id, user_id, false);
  if (!after) return std::unexpected(file_not_found(file_id));
  if (active) return FileEventOutcome{FileEventOutcome::Updated{std::move(*after), std::move(version_row)}};
  return FileEventOutcome{FileEventOutcome::Created{std::move(*after), std::move(version_row)}};
}

// The archive row takes its version and hash from the locked file row, not from the payload, so it
// records what was really stored at the moment of deletion. The payload gives only the reason and,
// if present, the archive id.
Outcome<FileEventOutcome> archive_path(pqxx::transaction_base& tx, const core::Uuid& user_id,
                                       const core::Uuid& device_id, const core::Uuid& file_id,
                                       const sync::FilePayload& p) {
  auto active = select_file(tx, file_id, user_id, true);
  if (!active) return std::unexpected(file_not_found(file_id));
  auto archive_id = p.archive_id ? *p.archive_id : core::new_id();
  auto rows = tx.exec_params(kInsertArchive, uuid_param(archive_id), uuid_param(file_id), uuid_param(user_id),
                             active->version, active->content_hash, p.reason, uuid_param(device_id));
  auto archive = read_row<FileArchiveRow>(exactly_one(rows, "the file archive insert"));
  tx.exec_params(kArchiveFile, uuid_param(file_id), uuid_param(user_id));
  return FileEventOutcome{FileEventOutcome::Archived{std::move(archive)}};
}

// The update does not ask whether the file was deleted, so restoring an active file succeeds and
// just renews updated_at. A missing file is noticed only after the archive statement has run; the
// savepoint around the call covers both.
Outcome<FileEventOutcome> restore_path(pqxx::transaction_base& tx, const core::Uuid& user_id,
                                       const core::Uuid& file_id) {
  tx.exec_params(kMarkRestored, uuid_param(file_id), uuid_param(user_id));
  auto sql = fmt::format(
      "UPDATE files SET archived_at = NULL, deleted_at = NULL, updated_at = now() WHERE id = $1 AND user_id "
      "= $2 "
      "RETURNING {}",
      kFileColumns);
  auto rows = tx.exec_params(sql, uuid_param(file_id), uuid_param(user_id));
  if (rows.empty()) return std::unexpected(file_not_found(file_id));
  return FileEventOutcome{FileEventOutcome::Restored{read_row<FileRow>(rows[0])}};
}

}  // namespace

Outcome<FileEventOutcome> apply_file_event(pqxx::dbtransaction& tx, const core::Uuid& user_id,
                                           const core::Uuid& device_id, const core::Uuid& file_id,
                                           const core::Uuid& event_id, std::string_view op,
                                           const sync::FilePayload& payload) {
  const bool restore = op == "restore";
  const bool archive = op == "delete";
  std::optional<WriteContent> content;
  // Any op other than "restore" and "delete" counts as a write. Checking it here refuses bad
  // content before a lock or savepoint is taken.
  if (!restore && !archive) {
    auto checked = check_write(payload);
    if (!checked) return std::unexpected(std::move(checked.error()));
    content = std::move(*checked);
  }
  // Every statement of the event after one savepoint: a failure rolls back to it, a success is
  // released into the caller's transaction.
  return in_savepoint(tx, "file_event", [&]() -> Outcome<FileEventOutcome> {
    // Taken by file id before the first read, because FOR UPDATE in select_file has nothing to
    // lock while the file does not exist; two first writes of one id would otherwise both see no
    // row and both try to insert.
    lock_entity(tx, lock_space::kFile, file_id.to_string());
    if (restore) return restore_path(tx, user_id, file_id);
    if (archive) return archive_path(tx, user_id, device_id, file_id, payload);
    // `content` is set on this path only, and it is moved out here, so the body must not run a
    // second time for the same event.
    return write_path(tx, user_id, device_id, file_id, event_id, payload, std::move(*content));
  });
}

}  // namespace kiv::store

/*
 * Turns file events into rows and reads them back, with one row in files for the current state
 * beside the rows for versions, archivings and chunks. A version event carries its content inline
 * or leaves it to chunk events, and the two meet again only in read_file_content, which joins the
 * chunks and checks the hash. Nothing here opens a transaction: one event may take several
 * statements, so a failure part way leaves earlier writes for the caller to roll back. Refusals of
 * a payload are plain errors, raised before the event writes a version or chunk row, while
 * database errors go through the replica's own error path.
 */
#include "replica/files.hpp"

#include <fmt/format.h>

#include <string_view>

#include "kiv-core/sha256.hpp"
#include "kiv-sync/payloads.hpp"
#include "replica/errors.hpp"
#include "replica/payload.hpp"
#include "replica/read_rows.hpp"
#include "replica/rows.hpp"

namespace kiv::replica {

namespace {

// Read by position: the order here must match the member list in file_record_from_row, and a
// column added to one has to be added to the other at the same place.
constexpr std::string_view kFileColumns =
    "id, name, relative_path, mime_type, content_hash, size_bytes, version, metadata_json, conversation_id, "
    "project_id, archived_at, created_at, updated_at, seq";

// The columns of kFileColumns, listed: the record has a base.
sqlite::Result<FileRecord> file_record_from_row(const sqlite::Statement& row) {
  FileRecord out;
  return read_columns(row, out, out.id, out.name, out.relative_path, out.mime_type, out.content_hash,
                      out.size_bytes, out.version, LooseJson{out.metadata}, out.conversation_id,
                      out.project_id, out.archived_at, LooseTime{out.created_at}, LooseTime{out.updated_at},
                      out.seq);
}

// A file event's version row is filed under the event's own entity id: the lookup goes through the
// (file_id, version) key to that file's versions only.
core::Result<bool> file_event_applied(sqlite::Connection& db, const sync::SyncEvent& event) {
  return query_value<bool>(
      db, "SELECT EXISTS(SELECT 1 FROM file_versions WHERE file_id = ?1 AND source_event_id = ?2)",
      event.entity_id.to_string(), event.event_id.to_string());
}

// Archive and restore events leave no version row behind, so each is marked here when applied: one that
// comes back from the centre (a device's own, pulled again) must not undo what came after it. False when
// the event was applied before.
core::Result<bool> mark_state_event(sqlite::Connection& db, const sync::SyncEvent& event) {
  // The ignored insert is the test itself: it changes one row the first time and none when the
  // mark exists. The mark shares the caller's transaction, so if the archive or restore after it
  // fails and is rolled back, the mark goes too and the event can be applied again.
  auto marked = db.execute("INSERT OR IGNORE INTO file_state_events (event_id, file_id) VALUES (?1, ?2)",
                           event.event_id.to_string(), event.entity_id.to_string());
  if (!marked) return core::fail(db_error(marked.error()));
  return *marked > 0;
}

// Closes the file's open archivings, then clears the flag on the file. Only rows without a restore
// time are touched, so an earlier archive and restore pair keeps its own time. Version and seq
// stay as they were.
core::Status restore_file(sqlite::Connection& db, const sync::SyncEvent& event, const std::string& now) {
  const std::string file_id = event.entity_id.to_string();
  auto done = run_statement(
      db, "", "UPDATE file_archives SET restored_at = ?1 WHERE file_id = ?2 AND restored_at IS NULL", now,
      file_id);
  if (!done) return done;
  return run_statement(db, "", "UPDATE files SET archived_at = NULL, updated_at = ?1 WHERE id = ?2", now,
                       file_id);
}

// Records the archiving and flags the file; its versions and content stay, which is what lets a
// restore be a mere change of flag.
core::Status archive_file(sqlite::Connection& db, const sync::SyncEvent& event,
                          const sync::FilePayload& payload, const std::string& now) {
  // With the payload's id the row carries the same id wherever the event is applied; without one a
  // new id is made here.
  const core::Uuid archive_id = payload.archive_id ? *payload.archive_id : core::new_id();
  const std::string file_id = event.entity_id.to_string();
  auto done = run_statement(db, "",
                            "INSERT OR REPLACE INTO file_archives (id, file_id, version, content_hash, "
                            "reason, restored_at, created_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6)",
                            archive_id.to_string(), file_id, payload.version, payload.content_hash,
                            payload.reason, now);
  if (!done) return done;
  return run_statement(db, "", "UPDATE files SET archived_at = ?1, updated_at = ?1 WHERE id = ?2", now,
                       file_id);
}

// The outer result is a database error, the inner optional is empty when the file has no row yet;
// write_file_version picks the version number by that difference.
core::Result<std::optional<std::int64_t>> stored_file_version(sqlite::Connection& db, const core::Uuid& id) {
  return read_first_row<std::int64_t>(db, "SELECT version FROM files WHERE id = ?1", "",
                                      read_record<std::int64_t>, id.to_string());
}

core::Status write_file_version(sqlite::Connection& db, const sync::SyncEvent& event,
                                const sync::FilePayload& payload, const std::string& now) {
  std::optional<core::Bytes> content;
  std::string hash;
  std::int64_t size = 0;
  // Inline content decides its own hash and size, and the payload's values for them are not looked
  // at. Present but empty text is still inline content: zero bytes with the hash of zero bytes,
  // not a version that waits for chunks.
  if (payload.content_base64) {
    auto decoded = core::decode_base64_strict(*payload.content_base64);
    if (!decoded) return core::fail(core::Error(decoded.error()).context("invalid replicated file content"));
    hash = hash_content(*decoded);
    size = static_cast<std::int64_t>(decoded->size());
    content = std::move(*decoded);
  } else {
    // No bytes to measure here, so the announced hash and size are stored as given;
    // read_file_content later holds the joined chunks against this hash.
    hash = payload.content_hash;
    size = payload.size_bytes;
  }
  // Without a hash the content could never be verified on reading. The check comes before any
  // write, so a refused event leaves no half-written file.
  if (hash.empty()) return core::fail(core::Error("file event needs a content hash"));

  auto stored = stored_file_version(db, event.entity_id);
  // The file's own count wins over the payload's: with version 4 stored, an event that says 9
  // becomes version 5. The payload's number counts only for a file not seen before, where 0
  // becomes 1.
  if (!stored) return core::fail(std::move(stored.error()));
  // Version arithmetic in 64 bits: a stored version at the 32-bit limit still gets a successor.
  const std::int64_t version =
      *stored ? **stored + 1 : (payload.version == 0 ? 1 : static_cast<std::int64_t>(payload.version));

  const std::string file_id = event.entity_id.to_string();
  // A file that exists keeps its relative path, mime type, conversation, project and creation
  // time; only the columns named in the update change. Clearing archived_at means a new version
  // also makes an archived file live again.
  auto done = run_statement(
      db, "",
      "INSERT INTO files (id, name, relative_path, mime_type, content_hash, size_bytes, version, "
      "metadata_json, "
      "conversation_id, project_id, archived_at, created_at, updated_at, seq) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, NULL, ?11, ?11, ?12) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, content_hash = excluded.content_hash, "
      "size_bytes = excluded.size_bytes, version = excluded.version, metadata_json = "
      "excluded.metadata_json, "
      "updated_at = excluded.updated_at, seq = excluded.seq, archived_at = NULL",
      file_id, payload.name, payload.relative_path, payload.mime_type, hash, size, version,
      json_text(payload.metadata), opt_id_text(payload.conversation_id), opt_id_text(payload.project_id), now,
      event.seq);
  if (!done) return done;
  // The source event id written here is what file_event_applied looks for, so this row also serves
  // as the mark that the event was applied. Null content tells the reader to look for chunks.
  return run_statement(
      db, "",
      "INSERT OR REPLACE INTO file_versions (id, file_id, version, content_hash, size_bytes, content, "
      "author_device_id, source_event_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      core::new_id().to_string(), file_id, version, hash, size, content, event.device_id.to_string(),
      event.event_id.to_string(), now);
}

}  // namespace

// Used both when inline content is stored and when any content is read, so the two hashes compare
// as equal text.
std::string hash_content(std::span<const std::uint8_t> bytes) {
  return core::sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

core::Status materialise_file_event(sqlite::Connection& db, const sync::SyncEvent& event) {
  auto payload = read_payload<sync::FilePayload>(event.payload, "replicated file has an invalid payload");
  if (!payload) return core::fail(std::move(payload.error()));
  // Must come before the write: a create or update applied twice would otherwise add a second
  // version, since the number is always the stored one plus one.
  auto applied = file_event_applied(db, event);
  if (!applied) return core::fail(std::move(applied.error()));
  if (*applied) return {};
  if (event.op == sync::EventOp::Restore || event.op == sync::EventOp::Delete) {
    auto first = mark_state_event(db, event);
    if (!first) return core::fail(std::move(first.error()));
    if (!*first) return {};
  }
  // Taken once so that all rows of the event carry the same time. It is the time of applying on
  // this device, not the event's created_at, and list_files sorts by it.
  const std::string now = time_text(core::now_utc());
  switch (event.op) {
    case sync::EventOp::Restore:
      return restore_file(db, event, now);
    case sync::EventOp::Delete:
      return archive_file(db, event, *payload, now);
    case sync::EventOp::Create:
    case sync::EventOp::Update:
    case sync::EventOp::Append:
      return write_file_version(db, event, *payload, now);
    case sync::EventOp::Signal:
      return {};
  }
  return {};
}

// Needs no check for an event applied before, as the same chunk stored again replaces itself. The
// row is filed under the file id of the payload, not the entity id of the event.
core::Status materialise_file_chunk_event(sqlite::Connection& db, const sync::SyncEvent& event) {
  auto payload =
      read_payload<sync::FileChunkPayload>(event.payload, "replicated file chunk has an invalid payload");
  if (!payload) return core::fail(std::move(payload.error()));
  auto data = core::decode_base64_strict(payload->data_base64);
  if (!data) return core::fail(core::Error(data.error()).context("invalid replicated file chunk"));
  return run_statement(
      db, "could not store file chunk locally",
      "INSERT OR REPLACE INTO file_chunks (file_id, version, chunk_index, data) VALUES (?1, ?2, ?3, ?4)",
      payload->file_id.to_string(), payload->version, payload->chunk_index, *data);
}

core::Result<std::vector<api::FileDto>> list_files(sqlite::Connection& db, bool include_archived,
                                                   std::int64_t limit) {
  // The reader yields a whole FileRecord, of which the list keeps only the FileDto part, without
  // metadata and seq. The filter text ends in a space because ORDER BY follows it directly.
  return query_rows<api::FileDto>(
      db,
      fmt::format("SELECT {} FROM files {}ORDER BY updated_at DESC LIMIT ?1", kFileColumns,
                  include_archived ? "" : "WHERE archived_at IS NULL "),
      "could not list files", file_record_from_row, limit);
}

// Finds archived files as well, unlike the default listing; an unknown id gives an empty optional,
// not an error.
core::Result<std::optional<FileRecord>> get_file(sqlite::Connection& db, const core::Uuid& id) {
  return read_first_row<FileRecord>(db, fmt::format("SELECT {} FROM files WHERE id = ?1", kFileColumns),
                                    "could not read file", file_record_from_row, id.to_string());
}

core::Result<std::vector<api::FileVersionDto>> list_file_versions(sqlite::Connection& db,
                                                                  const core::Uuid& file_id,
                                                                  std::int64_t limit) {
  return query_rows<api::FileVersionDto>(
      db,
      "SELECT version, content_hash, size_bytes, author_device_id, source_event_id, created_at FROM "
      "file_versions "
      "WHERE file_id = ?1 ORDER BY version DESC LIMIT ?2",
      "could not list file versions",
      [](const sqlite::Statement& row) {
        api::FileVersionDto out;  // by member order
        return read_row(row, out, LooseTime{out.created_at});
      },
      file_id.to_string(), limit);
}

core::Result<std::optional<FileContent>> read_file_content(sqlite::Connection& db, const core::Uuid& file_id,
                                                           std::optional<std::uint32_t> version) {
  const std::string id = file_id.to_string();
  // Looked up even when a version was asked for, to tell two cases apart: a file with no versions
  // gives none, while asking for version 7 of a file that has 1 to 3 is an error.
  auto newest = read_first_row<std::int64_t>(
      db, "SELECT version FROM file_versions WHERE file_id = ?1 ORDER BY version DESC LIMIT 1", "",
      read_record<std::int64_t>, id);
  if (!newest) return core::fail(std::move(newest.error()));
  if (!*newest) return std::optional<FileContent>{};
  const std::int64_t target = version ? static_cast<std::int64_t>(*version) : **newest;

  struct Stored {
    std::string content_hash;
    std::optional<core::Bytes> content;  // none for a version that came in chunks
  };
  auto found = read_first_row<Stored>(
      db, "SELECT content_hash, content FROM file_versions WHERE file_id = ?1 AND version = ?2", "",
      read_record<Stored>, id, target);
  if (!found) return core::fail(std::move(found.error()));
  if (!*found) return core::fail("file version {} not found", target);
  FileContent out{.content_hash = std::move((*found)->content_hash), .version = target};
  std::optional<core::Bytes>& content = (*found)->content;

  // Index order rebuilds the content, and gaps are not looked for here. If chunks 0 and 2 are
  // stored but 1 is not, the join is too short and the hash check below refuses it; with no chunks
  // at all the content is empty and meets the same check.
  if (!content) {
    auto chunks = query_rows<core::Bytes>(
        db, "SELECT data FROM file_chunks WHERE file_id = ?1 AND version = ?2 ORDER BY chunk_index ASC", "",
        read_record<core::Bytes>, id, target);
    if (!chunks) return core::fail(std::move(chunks.error()));
    content.emplace();
    for (const auto& chunk : *chunks) content->insert(content->end(), chunk.begin(), chunk.end());
  }

  // Inline content is checked too, on every read, so bytes that no longer match their stored hash
  // are reported instead of returned.
  if (hash_content(*content) != out.content_hash)
    return core::fail("file version {} failed checksum verification", target);
  out.content = std::move(*content);
  return std::optional<FileContent>(std::move(out));
}

}  // namespace kiv::replica

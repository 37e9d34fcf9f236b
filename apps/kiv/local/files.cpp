// The file routes: upload of a new file or version, list, lookup, versions, content, archive and
// restore. Names and relative paths are stored as given and never touch the file system.

#include <algorithm>

#include "json/api.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-core/text.hpp"
#include "local/error.hpp"
#include "local/handlers.hpp"
#include "local/local_write.hpp"
#include "local/push.hpp"
#include "replica/db.hpp"
#include "replica/files.hpp"

namespace kiv::local {

namespace {

// Upper bounds for the two listings; a larger limit in the query is cut down to them without an
// error.
constexpr std::uint64_t kMaxFileList = 500;
constexpr std::uint64_t kMaxFileVersions = 200;
constexpr std::string_view kUnknownFile = "unknown file";

http::Response failure(const core::Error& error) { return LocalApiError::from_error_chain(error).into_response(); }
http::Response not_found(std::string_view message) { return LocalApiError{std::string(message), 404}.into_response(); }

// Filled by position, so the order here must follow the field order of FileDto.
api::FileDto file_dto(const replica::FileRecord& f) {
  return api::FileDto{f.id,         f.name,       f.content_hash, f.size_bytes,
                      f.mime_type,  f.relative_path, f.conversation_id, f.project_id,
                      static_cast<std::uint32_t>(f.version), f.archived_at, f.created_at, f.updated_at};
}

// The payload of an archive or restore: the stored row, its version unchanged.
sync::FilePayload stored_payload(const replica::FileRecord& f) {
  // No content is set, so an archive or restore event does not carry the bytes again. The archive
  // id and reason are left for record_archive_change() to add.
  sync::FilePayload p;
  p.name = f.name;
  p.content_hash = f.content_hash;
  p.size_bytes = f.size_bytes;
  p.mime_type = f.mime_type;
  p.relative_path = f.relative_path;
  p.conversation_id = f.conversation_id;
  p.project_id = f.project_id;
  p.version = static_cast<std::uint32_t>(f.version);
  p.metadata = f.metadata;
  return p;
}

// A write's refusal by status (400/404), or a failure (500).
using FileReply = std::expected<api::FileDto, LocalApiError>;

// Gives a replica or write failure its 500, so it can travel in a FileReply beside refusals with
// other statuses.
LocalApiError internal(const core::Error& error) { return LocalApiError::from_error_chain(error); }

// The version is numbered inside the write, so two uploads of one file never claim the same one.
FileReply record_upload(const std::filesystem::path& home, const core::Uuid& device_id, const core::Uuid& file_id,
                        const api::FileRegisterRequest& body, std::string hash, std::int64_t size) {
  // A return before commit_local_write() leaves nothing committed, neither the file's row nor its
  // event.
  auto write = begin_local_write(home, device_id);
  if (!write) return std::unexpected(internal(write.error()));
  // Whether a row exists decides both the version and the operation below. With no row the upload
  // is version 1 and a Create; with version 3 stored it is version 4 and an Update.
  auto stored = replica::get_file(write->db, file_id);
  if (!stored) return std::unexpected(internal(stored.error()));

  sync::FilePayload payload;
  payload.name = body.name;
  payload.content_hash = std::move(hash);
  payload.size_bytes = size;
  payload.mime_type = body.mime_type;
  payload.relative_path = body.relative_path;
  payload.conversation_id = body.conversation_id;
  payload.project_id = body.project_id;
  payload.version = *stored ? static_cast<std::uint32_t>((*stored)->version + 1) : 1;
  // Unset when the client sent only a hash; the file is then recorded with its hash and a size of
  // 0, without bytes.
  payload.content_base64 = body.content_base64;
  payload.metadata = body.metadata;
  const auto op = *stored ? sync::EventOp::Update : sync::EventOp::Create;
  // Unlike the conflict's event, which is only queued, this one is also applied to the replica,
  // which is how the file's row comes to be written.
  if (auto event = record_local_event(*write, sync::entity::kFile, file_id, op, json::to_value(payload)); !event)
    return std::unexpected(internal(event.error()));

  // Read back inside the write, so the reply shows what applying the event stored. A missing row
  // means it had no effect, and the write ends uncommitted.
  auto after = replica::get_file(write->db, file_id);
  if (!after) return std::unexpected(internal(after.error()));
  if (!*after) return std::unexpected(internal(core::Error("file event was not materialised locally")));
  auto dto = file_dto(**after);
  if (auto committed = commit_local_write(*write); !committed) return std::unexpected(internal(committed.error()));
  return dto;
}

// For a restore the archive id keeps its default value; only the archive route reads it.
struct Archived {
  core::Uuid archive_id;
  api::FileDto file;
};

// One "delete" (with an archive id and reason) or "restore" event built from the stored row.
std::expected<Archived, LocalApiError> record_archive_change(const std::filesystem::path& home,
                                                             const core::Uuid& device_id, const core::Uuid& file_id,
                                                             sync::EventOp op, std::optional<std::string> reason) {
  auto write = begin_local_write(home, device_id);
  if (!write) return std::unexpected(internal(write.error()));
  // Read inside the write, so the event repeats the row as it stands there and not an older copy.
  // An unknown file is refused with 404 before any event is recorded.
  auto stored = replica::get_file(write->db, file_id);
  if (!stored) return std::unexpected(internal(stored.error()));
  if (!*stored) return std::unexpected(LocalApiError{std::string(kUnknownFile), 404});
  Archived out;
  auto payload = stored_payload(**stored);
  // A restore skips this, so its payload has neither archive id nor reason.
  if (op == sync::EventOp::Delete) {
    out.archive_id = core::new_id();
    payload.archive_id = out.archive_id;
    payload.reason = std::move(reason);
  }
  if (auto event = record_local_event(*write, sync::entity::kFile, file_id, op, json::to_value(payload)); !event)
    return std::unexpected(internal(event.error()));
  // A row is expected after a delete as well, since archiving keeps the file and can be reversed.
  // If it is missing, the change is not committed.
  auto after = replica::get_file(write->db, file_id);
  if (!after) return std::unexpected(internal(after.error()));
  if (!*after) return std::unexpected(internal(core::Error("file disappeared after restore")));
  out.file = file_dto(**after);
  if (auto committed = commit_local_write(*write); !committed) return std::unexpected(internal(committed.error()));
  return out;
}

}  // namespace

Answer post_files(LocalState state, api::FileRegisterRequest body) {
  if (core::is_blank(body.name)) co_return LocalApiError::bad_request("file name cannot be empty").into_response();
  // The device is the event's author, so without an enrolled one the upload stops before its
  // content is decoded.
  auto device = enrolled_device(state.home);
  if (!device) co_return failure(device.error());
  // A client may choose the id. If no file has it yet, the file is created under it; otherwise the
  // upload becomes that file's next version.
  const core::Uuid file_id = body.file_id.value_or(core::new_id());

  std::string hash;
  std::int64_t size = 0;
  // With content, the hash and size come from the decoded bytes, and content of zero length still
  // counts as content. Without it, the client's hash is taken as given and the size stays 0.
  if (body.content_base64) {
    auto bytes = core::decode_base64_strict(*body.content_base64);
    if (!bytes) co_return failure(core::Error(bytes.error()).context("invalid base64 file content"));
    size = static_cast<std::int64_t>(bytes->size());
    hash = replica::hash_content(*bytes);
  } else {
    hash = body.content_hash.value_or("");
  }
  // Can only refuse when content was sent, because otherwise `hash` is the claimed value itself.
  // An empty claimed hash counts as none, and the comparison is exact, so a difference in letter
  // case is a mismatch.
  if (body.content_hash && !body.content_hash->empty() && *body.content_hash != hash)
    co_return LocalApiError::bad_request("file checksum mismatch").into_response();
  // Reached with an empty hash when the request has no content and its hash is missing or empty.
  if (hash.empty()) co_return LocalApiError::bad_request("file content or hash is required").into_response();

  auto file = record_upload(state.home, *device, file_id, body, std::move(hash), size);
  if (!file) co_return file.error().into_response();
  // The upload is committed before the push starts. If the push returns an error the answer is
  // 500, yet the file stays stored; sending the same id again would then add another version.
  auto pushed = co_await push_outbox_now(state);
  if (!pushed) co_return failure(pushed.error());
  // The flag is true when the push reports nothing pushed, so the client can tell a file stored
  // only here.
  co_return json_reply(api::FileRegisterResponse{std::move(*file), pushed->pushed == 0});
}

Answer get_files(LocalState state, api::ListQuery query) {
  auto db = replica::open_local_db(replica::db_path(state.home));
  if (!db) co_return failure(db.error());
  // The limit is cut to the maximum while still unsigned, so the cast to a signed number cannot
  // overflow.
  auto files = replica::list_files(*db, query.archived, static_cast<std::int64_t>(std::min(query.limit, kMaxFileList)));
  if (!files) co_return failure(files.error());
  api::FileListResponse reply;
  for (const auto& f : *files) reply.files.push_back(file_dto(f));
  co_return json_reply(reply);
}

Answer get_files_by_id(LocalState state, std::string id) {
  auto file_id = core::parse_uuid(id);
  if (!file_id) co_return failure(file_id.error());
  auto db = replica::open_local_db(replica::db_path(state.home));
  if (!db) co_return failure(db.error());
  // A failed read is an error and answers 500, while a read that finds no row gives an empty
  // optional and answers 404.
  auto file = replica::get_file(*db, *file_id);
  if (!file) co_return failure(file.error());
  if (!*file) co_return not_found(kUnknownFile);
  co_return json_reply(file_dto(**file));
}

Answer get_files_by_id_versions(LocalState state, std::string id, api::ListQuery query) {
  auto file_id = core::parse_uuid(id);
  if (!file_id) co_return failure(file_id.error());
  auto db = replica::open_local_db(replica::db_path(state.home));
  if (!db) co_return failure(db.error());
  // The file itself is not looked up first, so this route has no 404 of its own for an unknown id.
  auto versions =
      replica::list_file_versions(*db, *file_id, static_cast<std::int64_t>(std::min(query.limit, kMaxFileVersions)));
  if (!versions) co_return failure(versions.error());
  co_return json_reply(api::FileVersionsResponse{std::move(*versions)});
}

Answer get_files_by_id_content(LocalState state, std::string id, api::FileContentQuery query) {
  auto file_id = core::parse_uuid(id);
  if (!file_id) co_return failure(file_id.error());
  auto db = replica::open_local_db(replica::db_path(state.home));
  if (!db) co_return failure(db.error());
  // The query's version is passed on as it came. The reply names the version of the content found,
  // not the one asked for.
  auto content = replica::read_file_content(*db, *file_id, query.version);
  if (!content) co_return failure(content.error());
  if (!*content) co_return not_found("file content not found");
  // The bytes are sent as base64 because a JSON string cannot hold arbitrary binary data.
  co_return json_reply(api::FileContentResponse{*file_id, static_cast<std::uint32_t>((*content)->version),
                                                core::encode_base64((*content)->content)});
}

Answer post_files_by_id_archive(LocalState state, std::string id, api::FileArchiveRequest body) {
  auto file_id = core::parse_uuid(id);
  if (!file_id) co_return failure(file_id.error());
  auto device = enrolled_device(state.home);
  if (!device) co_return failure(device.error());
  // Archiving is recorded as a Delete event; its refusals already carry their status, so they are
  // answered as they are.
  auto archived = record_archive_change(state.home, *device, *file_id, sync::EventOp::Delete, std::move(body.reason));
  if (!archived) co_return archived.error().into_response();
  auto pushed = co_await push_outbox_now(state);
  if (!pushed) co_return failure(pushed.error());
  co_return json_reply(api::FileArchiveResponse{archived->archive_id, pushed->pushed == 0});
}

Answer post_files_by_id_restore(LocalState state, std::string id) {
  auto file_id = core::parse_uuid(id);
  if (!file_id) co_return failure(file_id.error());
  auto device = enrolled_device(state.home);
  if (!device) co_return failure(device.error());
  auto restored = record_archive_change(state.home, *device, *file_id, sync::EventOp::Restore, std::nullopt);
  if (!restored) co_return restored.error().into_response();
  // The push result is checked only for an error, since this reply is the file alone and has no
  // flag for an event that was not pushed. The restore is already committed and stays so if the
  // push fails.
  auto pushed = co_await push_outbox_now(state);
  if (!pushed) co_return failure(pushed.error());
  co_return json_reply(restored->file);
}

}  // namespace kiv::local

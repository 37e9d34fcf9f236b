// The file routes: upload of a new file or version, list, lookup, versions, content, archive and
// restore. Names and relative paths are stored as given and never touch the file system.

#include "replica/files.hpp"

#include "json/api.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-core/text.hpp"
#include "local/base/error.hpp"
#include "local/base/limits.hpp"
#include "local/routes/handlers.hpp"
#include "local/write/local_write.hpp"

namespace kiv::local {

namespace {

// A larger limit is cut to this: a query asking for 1000 files gets at most 500, while one asking
// for 20 keeps its 20.
constexpr std::uint64_t kMaxFileList = 500;
constexpr std::uint64_t kMaxFileVersions = 200;
constexpr std::string_view kUnknownFile = "unknown file";

// Records the file event and reads the file back as the replica now holds it; `missing` when it is gone.
core::Result<api::FileDto> record_file_event(LocalWrite& write, const core::Uuid& file_id, sync::EventOp op,
                                             const sync::FilePayload& payload, std::string_view missing) {
  // The event is applied to the replica as part of this call, which is why the lookup below can
  // see its effect.
  if (auto event = record_local_event(write, sync::entity::kFile, file_id, op, json::to_value(payload));
      !event)
    return core::fail(std::move(event.error()));
  auto after = replica::get_file(write.db, file_id);
  if (!after) return core::fail(std::move(after.error()));
  // The outer result reports a replica failure, the inner optional a row that is not there; both
  // fail the write.
  if (!*after) return core::fail(core::Error(std::string(missing)));
  return api::FileDto(std::move(**after));
}

// The version is numbered inside the write, so two uploads of one file never claim the same one.
core::Result<api::FileDto> record_upload(LocalWrite& write, const core::Uuid& file_id,
                                         const api::FileRegisterRequest& body, std::string hash,
                                         std::int64_t size) {
  // A missing row is no error here. It marks a new file, and this one lookup decides both the
  // version and the operation.
  auto stored = replica::get_file(write.db, file_id);
  if (!stored) return core::fail(std::move(stored.error()));

  sync::FilePayload payload;
  payload.name = body.name;
  payload.content_hash = std::move(hash);
  payload.size_bytes = size;
  payload.mime_type = body.mime_type;
  payload.relative_path = body.relative_path;
  payload.conversation_id = body.conversation_id;
  payload.project_id = body.project_id;
  // A file stored at version 3 gets version 4 and an update event; an id with no row gets version
  // 1 and a create event.
  payload.version = *stored ? (*stored)->version + 1 : 1;
  payload.content_base64 = body.content_base64;
  payload.metadata = body.metadata;
  const auto op = *stored ? sync::EventOp::Update : sync::EventOp::Create;
  return record_file_event(write, file_id, op, payload, "file event was not materialised locally");
}

// What an archive or restore hands to its reply. Only a delete sets archive_id; a restore uses the
// file alone.
struct Archived {
  core::Uuid archive_id;
  api::FileDto file;
};

// One "delete" (with an archive id and reason) or "restore" event built from the stored row.
core::Result<Archived> record_archive_change(LocalWrite& write, const core::Uuid& file_id, sync::EventOp op,
                                             std::optional<std::string> reason) {
  // A file the replica does not have fails here, before any event is recorded.
  auto stored = found(replica::get_file(write.db, file_id), kUnknownFile);
  if (!stored) return core::fail(std::move(stored.error()));
  Archived out;
  // The stored row, its version unchanged.
  sync::FilePayload payload;
  // Assigns through the FileFields base, so members the payload adds itself keep their defaults
  // unless set below.
  static_cast<sync::FileFields&>(payload) = *stored;
  payload.metadata = stored->metadata;
  if (op == sync::EventOp::Delete) {
    // Kept in two places: the event carries it to the centre and out carries it to the reply.
    out.archive_id = core::new_id();
    payload.archive_id = out.archive_id;
    payload.reason = std::move(reason);
  }
  auto file = record_file_event(write, file_id, op, payload, "file disappeared after restore");
  if (!file) return core::fail(std::move(file.error()));
  out.file = std::move(*file);
  return out;
}

}  // namespace

// Settles the name, device, id and hash before the write, so a refused upload records nothing. The
// device found here is passed to record_then_push.
Answer register_file(LocalState state, api::FileRegisterRequest body) {
  if (core::is_blank(body.name))
    co_return LocalApiError::bad_request("file name cannot be empty").into_response();
  auto device = state.files->enrolled_device();
  if (!device) co_return failure(device.error());
  // Sending the id of a stored file adds a version to it; leaving it out makes a new file.
  const core::Uuid file_id = body.file_id.value_or(core::new_id());

  std::string hash;
  std::int64_t size = 0;
  // Inline content is the source of both size and hash. With only a hash there are no bytes to
  // measure, so the size stays 0.
  if (body.content_base64) {
    auto bytes = core::decode_base64_strict(*body.content_base64);
    if (!bytes) co_return failure(core::Error(bytes.error()).context("invalid base64 file content"));
    size = static_cast<std::int64_t>(bytes->size());
    hash = replica::hash_content(*bytes);
  } else {
    hash = body.content_hash.value_or("");
  }
  // Can only fail when content was sent as well, since otherwise hash was copied from
  // content_hash. The strings are compared exactly, so a difference in letter case is a mismatch.
  if (body.content_hash && !body.content_hash->empty() && *body.content_hash != hash)
    co_return LocalApiError::bad_request("file checksum mismatch").into_response();
  // Without content, an absent hash and an empty one both end here.
  if (hash.empty()) co_return LocalApiError::bad_request("file content or hash is required").into_response();

  // The callbacks borrow this coroutine's locals, which live on while it waits. The first one
  // moves hash out, so it must not run twice.
  co_return respond(co_await record_then_push(
      state, *device,
      [&](LocalWrite& write) { return record_upload(write, file_id, body, std::move(hash), size); },
      [](api::FileDto file, const PushReport& pushed) {
        // The upload stands even when the push delivers nothing; the count is then 0 and the flag
        // is true.
        return api::FileRegisterResponse{std::move(file), pushed.pushed == 0};
      }));
}

Answer show_files(LocalState state, api::ListQuery query) {
  co_return respond_as<api::FileListResponse>(co_await on_replica(state, [&](sqlite::Connection& db) {
    return replica::list_files(db, query.archived, bounded(query.limit, kMaxFileList));
  }));
}

Answer show_file(LocalState state, core::Uuid file_id) {
  co_return respond(co_await on_replica(state, [&](sqlite::Connection& db) -> core::Result<api::FileDto> {
    return found(replica::get_file(db, file_id), kUnknownFile);
  }));
}

Answer show_file_versions(LocalState state, core::Uuid file_id, api::ListQuery query) {
  co_return respond_as<api::FileVersionsResponse>(co_await on_replica(state, [&](sqlite::Connection& db) {
    return replica::list_file_versions(db, file_id, bounded(query.limit, kMaxFileVersions));
  }));
}

Answer show_file_content(LocalState state, core::Uuid file_id, api::FileContentQuery query) {
  co_return respond(
      co_await on_replica(state, [&](sqlite::Connection& db) -> core::Result<api::FileContentResponse> {
        auto content =
            found(replica::read_file_content(db, file_id, query.version), "file content not found");
        if (!content) return core::fail(std::move(content.error()));
        // Names the version that was read, not the one asked for, and encodes the stored bytes as
        // base64 again.
        return api::FileContentResponse{file_id, static_cast<std::uint32_t>(content->version),
                                        core::encode_base64(content->content)};
      }));
}

// The reply needs only the new archive id and whether the push delivered anything, so the file
// read back is dropped.
Answer archive_file(LocalState state, core::Uuid file_id, api::FileArchiveRequest body) {
  co_return respond(co_await record_and_push(
      state,
      [&](LocalWrite& write) {
        return record_archive_change(write, file_id, sync::EventOp::Delete, std::move(body.reason));
      },
      [](Archived archived, const PushReport& pushed) {
        return api::FileArchiveResponse{archived.archive_id, pushed.pushed == 0};
      }));
}

// Takes the same path as archiving but has no reason to pass. The reply is the file as read back
// after the event, and the push's outcome is not reported.
Answer restore_file(LocalState state, core::Uuid file_id) {
  co_return respond(co_await record_and_push(
      state,
      [&](LocalWrite& write) {
        return record_archive_change(write, file_id, sync::EventOp::Restore, std::nullopt);
      },
      [](Archived restored, const PushReport&) { return std::move(restored.file); }));
}

}  // namespace kiv::local

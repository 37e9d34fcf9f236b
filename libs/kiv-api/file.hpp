/*
 * Carries file metadata, versions and content between the file routes and JSON. Registering a file
 * answers with the full FileDto, while archiving answers with an archive id. Versions are listed
 * by hash and size only; the bytes travel as base64 text in the content reply, and the version
 * number links the two. The records settle which keys must be present and their types, but express
 * no rules between fields.
 */
#pragma once
// Files of the replica, their versions and content, and the file routes' bodies and replies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/api.hpp"
#include "json/extended.hpp"
#include "kiv-core/json_types.hpp"
#include "kiv-sync/file_fields.hpp"

namespace kiv::api {

// The base is part of the aggregate, so positional initialisation takes the FileFields part first
// and id after it, although the JSON description puts id first.
struct FileDto : sync::FileFields {
  core::Uuid id;
  std::optional<core::UtcTime> archived_at;
  core::UtcTime created_at;
  core::UtcTime updated_at;
};

// The base's fields are spliced in after id through their own describe, found in kiv::sync by
// argument-dependent lookup on the tag. A field added to that description therefore shows up in
// FileDto too, so its key must not clash with the ones named here.
constexpr auto describe(json::tag<FileDto>) {
  using F = FileDto;
  return json::extended_record<F>(
      "FileDto", json::required("id", &F::id), describe(json::tag<sync::FileFields>{}),
      json::defaulted("archived_at", &F::archived_at).omit_none(),
      json::required("created_at", &F::created_at), json::required("updated_at", &F::updated_at));
}

struct FileListResponse {
  std::vector<FileDto> files;
};

constexpr auto describe(json::tag<FileListResponse>) {
  return json::record<FileListResponse>("FileListResponse",
                                        json::required("files", &FileListResponse::files));
}

// Only name is required, so {"name": "a.txt"} reads with every optional empty. Any mix of
// content_base64 and content_hash passes, including neither, and the record does not compare them.
struct FileRegisterRequest {
  std::string name;
  std::optional<core::Uuid> file_id;  // an existing file gets a new version
  std::optional<std::string> content_base64;
  std::optional<std::string> content_hash;
  std::optional<std::string> mime_type;
  std::optional<std::string> relative_path;
  std::optional<core::Uuid> conversation_id;
  std::optional<core::Uuid> project_id;
  json::Value metadata;  // null when absent
};

// metadata has no omit_none, so it is written even when null, and after reading, a missing key
// looks the same as an explicit null.
constexpr auto describe(json::tag<FileRegisterRequest>) {
  using R = FileRegisterRequest;
  return json::record<R>("FileRegisterRequest", json::required("name", &R::name),
                         json::optional("file_id", &R::file_id).omit_none(),
                         json::optional("content_base64", &R::content_base64).omit_none(),
                         json::optional("content_hash", &R::content_hash).omit_none(),
                         json::optional("mime_type", &R::mime_type).omit_none(),
                         json::optional("relative_path", &R::relative_path).omit_none(),
                         json::optional("conversation_id", &R::conversation_id).omit_none(),
                         json::optional("project_id", &R::project_id).omit_none(),
                         json::defaulted("metadata", &R::metadata));
}

struct FileRegisterResponse {
  FileDto file;
  bool queued = false;
};

constexpr auto describe(json::tag<FileRegisterResponse>) {
  return json::record<FileRegisterResponse>("FileRegisterResponse",
                                            json::required("file", &FileRegisterResponse::file),
                                            json::required("queued", &FileRegisterResponse::queued));
}

struct FileArchiveRequest {
  std::optional<std::string> reason;
};

// reason may be missing, so an empty object is a valid request.
constexpr auto describe(json::tag<FileArchiveRequest>) {
  return json::record<FileArchiveRequest>("FileArchiveRequest",
                                          json::defaulted("reason", &FileArchiveRequest::reason).omit_none());
}

struct FileArchiveResponse {
  core::Uuid archive_id;
  bool queued = false;
};

constexpr auto describe(json::tag<FileArchiveResponse>) {
  return json::record<FileArchiveResponse>("FileArchiveResponse",
                                           json::required("archive_id", &FileArchiveResponse::archive_id),
                                           json::required("queued", &FileArchiveResponse::queued));
}

// Query of GET /v1/files/{id}/content; no version means the current one.
struct FileContentQuery {
  // The optional keeps "no version given" apart from version 0, which a plain number starting at 0
  // could not.
  std::optional<std::uint32_t> version;
};

constexpr auto describe(json::tag<FileContentQuery>) {
  return json::record<FileContentQuery>("FileContentQuery",
                                        json::defaulted("version", &FileContentQuery::version));
}

struct FileContentResponse {
  core::Uuid file_id;
  // A plain required number, so a reply to a query that named no version still states one.
  std::uint32_t version = 0;
  // Base64 turns every 3 bytes into 4 characters, so 3,000,000 bytes of content take 4,000,000
  // characters here.
  std::string content_base64;
};

constexpr auto describe(json::tag<FileContentResponse>) {
  using R = FileContentResponse;
  return json::record<R>("FileContentResponse", json::required("file_id", &R::file_id),
                         json::required("version", &R::version),
                         json::required("content_base64", &R::content_base64));
}

struct FileVersionDto {
  std::uint32_t version = 0;
  std::string content_hash;
  std::int64_t size_bytes = 0;
  std::optional<core::Uuid> author_device_id;
  std::optional<core::Uuid> source_event_id;
  core::UtcTime created_at;
};

// A missing author device or source event drops its key; the other four keys are always written.
constexpr auto describe(json::tag<FileVersionDto>) {
  using V = FileVersionDto;
  return json::record<V>("FileVersionDto", json::required("version", &V::version),
                         json::required("content_hash", &V::content_hash),
                         json::required("size_bytes", &V::size_bytes),
                         json::defaulted("author_device_id", &V::author_device_id).omit_none(),
                         json::defaulted("source_event_id", &V::source_event_id).omit_none(),
                         json::required("created_at", &V::created_at));
}

struct FileVersionsResponse {
  std::vector<FileVersionDto> versions;
};

constexpr auto describe(json::tag<FileVersionsResponse>) {
  return json::record<FileVersionsResponse>("FileVersionsResponse",
                                            json::required("versions", &FileVersionsResponse::versions));
}

}  // namespace kiv::api

#pragma once
// What a file is at one version: the members the file event's payload and the file the device shows
// have in common. Records built on it splice its table into theirs.

#include <cstdint>
#include <optional>
#include <string>

#include "json/api.hpp"
#include "kiv-core/json_types.hpp"

namespace kiv::sync {

struct FileFields {
  std::string name;
  std::string content_hash;
  std::int64_t size_bytes = 0;
  std::optional<std::string> mime_type;
  std::optional<std::string> relative_path;
  std::optional<core::Uuid> conversation_id;
  std::optional<core::Uuid> project_id;
  std::uint32_t version = 0;
};

constexpr auto describe(json::tag<FileFields>) {
  using F = FileFields;
  return json::record<F>(
      "FileFields", json::required("name", &F::name), json::required("content_hash", &F::content_hash),
      json::required("size_bytes", &F::size_bytes), json::defaulted("mime_type", &F::mime_type).omit_none(),
      json::defaulted("relative_path", &F::relative_path).omit_none(),
      json::defaulted("conversation_id", &F::conversation_id).omit_none(),
      json::defaulted("project_id", &F::project_id).omit_none(), json::required("version", &F::version));
}

}  // namespace kiv::sync

// The body of a push as the centre reads it, the envelope check of each event, and the payload
// records read from each event's payload (every payload record is tried on every payload object).

#include <cstddef>
#include <cstdint>

#include "fuzz/check.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-sync/bodies.hpp"
#include "kiv-sync/payloads.hpp"

namespace {

using namespace kiv;

constexpr std::int64_t kNowMs = 1'750'000'000'000;

template <class P>
std::optional<P> read_payload(const json::Value& payload, std::string_view name) {
  auto record = json::from_value<P>(payload);
  if (!record) return std::nullopt;
  fuzz::check_written_form(*record, name);
  return std::move(*record);
}

void check_payload(const json::Value& payload) {
  if (!payload.is_object()) return;
  read_payload<sync::MessagePayload>(payload, "MessagePayload");
  read_payload<sync::ConversationPayload>(payload, "ConversationPayload");
  read_payload<sync::MemoryPayload>(payload, "MemoryPayload");
  read_payload<sync::ConflictResolutionPayload>(payload, "ConflictResolutionPayload");
  if (auto file = read_payload<sync::FilePayload>(payload, "FilePayload"); file && file->content_base64) {
    (void)core::decode_base64(*file->content_base64);
  }
  if (auto chunk = read_payload<sync::FileChunkPayload>(payload, "FileChunkPayload")) {
    (void)core::decode_base64(chunk->data_base64);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto body = fuzz::read_body_and_check<sync::PushRequest>(text, "PushRequest");
  if (!body) return 0;

  for (const auto& event : body->events) {
    (void)sync::check_event_envelope(event, kNowMs);
    check_payload(event.payload);
  }

  // What a device sends: the value form, keys sorted.
  const std::string sent = sync::write_push_body(*body);
  auto again = json::from_text<sync::PushRequest>(sent);
  if (!again) fuzz::fail("a written push body does not read back", sent, again.error().with_path());
  fuzz::check(json::to_text(*again) == json::to_text(*body), "a written push body reads to another request",
              sent);
  return 0;
}

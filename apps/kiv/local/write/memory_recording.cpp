/*
 * Turns memory changes into sync events inside a write the caller has begun and must commit.
 * Extraction runs the rules over a message's text, shapes each candidate into a payload and
 * records it as a create event, through the same function that serves single changes.
 */
#include "local/write/memory_recording.hpp"

#include "json/api.hpp"
#include "kiv-memory/extraction.hpp"

namespace kiv::local {

core::Result<sync::NewEvent> record_memory_event(LocalWrite& write, const core::Uuid& item_id,
                                                 const sync::MemoryPayload& payload, sync::EventOp op) {
  return record_local_event(write, sync::entity::kMemoryItem, item_id, op, json::to_value(payload));
}

sync::MemoryPayload extracted_memory_payload(memory::ExtractedMemory candidate) {
  sync::MemoryPayload payload;
  payload.kind = std::string(core::text_of(candidate.kind));
  payload.key = std::move(candidate.key);
  payload.summary = std::move(candidate.summary);
  payload.value = std::move(candidate.value);
  payload.project_id = candidate.project_id;
  payload.source_message_id = candidate.source_message_id;
  payload.source_conversation_id = candidate.source_conversation_id;
  payload.extracted_by = std::string(sync::kRuleExtractor);
  return payload;
}

core::Result<std::uint64_t> extract_message_memories(LocalWrite& write, std::string_view text,
                                                     const core::Uuid& message_id,
                                                     const core::Uuid& conversation_id) {
  memory::ExtractionSource source{message_id, conversation_id, std::nullopt};
  std::uint64_t count = 0;
  // The first failure ends the loop with an error. Events recorded before it sit in the caller's
  // open transaction, so the caller must not commit after a failure.
  for (auto& candidate : memory::extract_memories(text, source)) {
    // Each candidate gets a new id and no existing item is looked up, so extracting the same text
    // twice records its memories twice.
    auto recorded = record_memory_event(write, core::new_id(), extracted_memory_payload(std::move(candidate)),
                                        sync::EventOp::Create);
    if (!recorded) return core::fail(std::move(recorded.error()));
    ++count;
  }
  return count;
}

}  // namespace kiv::local

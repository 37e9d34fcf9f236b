#pragma once
// Every change of a memory made on this device: stamped, queued for the centre and applied to the
// replica within the caller's write, and the rule extraction of a message's text into new memories.

#include <cstdint>
#include <string_view>

#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-memory/extraction.hpp"
#include "kiv-sync/event.hpp"
#include "kiv-sync/payloads.hpp"
#include "local/write/local_write.hpp"

namespace kiv::local {

// One "memory_item" event for the item, with the payload's present members in name order.
core::Result<sync::NewEvent> record_memory_event(LocalWrite& write, const core::Uuid& item_id,
                                                 const sync::MemoryPayload& payload, sync::EventOp op);

// The payload of a memory the rules found: a new item, marked as the rule extractor's.
sync::MemoryPayload extracted_memory_payload(memory::ExtractedMemory candidate);

// The extraction rules run on the text; every candidate recorded as a new item. The number recorded.
core::Result<std::uint64_t> extract_message_memories(LocalWrite& write, std::string_view text,
                                                     const core::Uuid& message_id,
                                                     const core::Uuid& conversation_id);

}  // namespace kiv::local

/*
 * Writes one user message inside the caller's open write: it settles the conversation, ticks the
 * clock, queues an append event, stores the row and then runs the extraction rules over the text.
 * Event and row share one id, stamp, text and client time. Each step returns its error at once and
 * the commit is left to the caller.
 */
#include "local/write/message_record.hpp"

#include "json/api.hpp"
#include "kiv-core/time.hpp"
#include "local/write/memory_recording.hpp"
#include "replica/db.hpp"
#include "replica/hlc.hpp"
#include "replica/messages.hpp"

namespace kiv::local {

core::Result<RecordedMessage> record_message(LocalWrite& write, const api::SendMessageRequest& body,
                                             std::string content) {
  // Loaded even when the request names a conversation, so a failure here refuses the message
  // either way.
  auto fallback = replica::load_default_conversation(write.db);
  if (!fallback) return core::fail(std::move(fallback.error()));
  const core::Uuid conversation = body.conversation.value_or(*fallback);

  // The stamp comes first, then the time read after it.
  auto stamp = replica::tick_hlc(write.db, write.clock);
  if (!stamp) return core::fail(std::move(stamp.error()));
  sync::MessagePayload payload;
  payload.conversation_id = conversation;
  payload.role = core::MessageRole::User;
  // Copied, not moved: the row below takes the same text.
  payload.content = content;
  payload.conversation_title = body.title;
  payload.client_time = core::now_utc();

  sync::NewEvent event;
  event.event_id = core::new_id();
  event.entity_type = std::string(sync::entity::kMessage);
  event.entity_id = core::new_id();
  event.op = sync::EventOp::Append;
  event.hlc_wall_ms = stamp->wall_ms;
  event.hlc_counter = stamp->counter;
  event.payload = json::to_value(payload);
  // The row below is the message as this device keeps it; the event is only queued.
  if (auto queued = queue_local_event(write, event, false); !queued)
    return core::fail(std::move(queued.error()));

  api::LocalMessage row;
  row.message_id = event.entity_id;
  row.conversation_id = conversation;
  row.device_id = write.device_id;
  row.role = core::MessageRole::User;
  row.content = std::move(content);
  row.client_time = payload.client_time;
  row.hlc = *stamp;
  row.seq = 0;
  if (auto saved = replica::upsert_message(write.db, row); !saved)
    return core::fail(std::move(saved.error()));

  // `content` was moved from above, so the text is read from the row. The memories are recorded in
  // the same write and on the same clock, after the message's own stamp.
  auto extracted = extract_message_memories(write, row.content, row.message_id, conversation);
  if (!extracted) return core::fail(std::move(extracted.error()));
  return RecordedMessage{event.event_id, event.entity_id, conversation, *extracted};
}

}  // namespace kiv::local

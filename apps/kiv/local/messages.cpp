// The message route and the reads of conversations, messages and replicated events.

#include <algorithm>

#include "kiv-home/session.hpp"
#include "json/api.hpp"
#include "kiv-core/text.hpp"
#include "kiv-core/time.hpp"
#include "local/error.hpp"
#include "local/handlers.hpp"
#include "local/local_write.hpp"
#include "local/memory_recording.hpp"
#include "local/push.hpp"
#include "local/replica_access.hpp"
#include "replica/db.hpp"
#include "replica/events.hpp"
#include "replica/messages.hpp"
#include "replica/outbox.hpp"

namespace kiv::local {

namespace {

constexpr std::size_t kMaxMessageChars = 131072;
constexpr std::uint64_t kMaxConversationList = 500;
constexpr std::uint64_t kMaxMessageList = 1000;

// A limit above the cap is lowered without an error: 5000 messages asked for with a cap of 1000
// reads at most 1000.
std::int64_t bounded(std::uint64_t limit, std::uint64_t cap) { return static_cast<std::int64_t>(std::min(limit, cap)); }

// The ids the reply needs after the write is closed, and the number of memories found in the text.
struct RecordedMessage {
  core::Uuid event_id;
  core::Uuid message_id;
  core::Uuid conversation_id;
  std::uint64_t extracted = 0;
};

// Everything of the message in one write: its event, its row and the memories found in its text.
core::Result<RecordedMessage> record_message(const std::filesystem::path& home, const core::Uuid& device_id,
                                             const api::SendMessageRequest& body, std::string content) {
  auto write = begin_local_write(home, device_id);
  if (!write) return core::fail(std::move(write.error()));
  // Loaded even when the request names a conversation, so a failure here stops the message in
  // either case.
  auto fallback = replica::load_default_conversation(write->db);
  if (!fallback) return core::fail(std::move(fallback.error()));
  const core::Uuid conversation = body.conversation.value_or(*fallback);

  // The stamp comes first, then the time read after it.
  auto stamp = tick_hlc(write->db, write->clock);
  if (!stamp) return core::fail(std::move(stamp.error()));
  sync::MessagePayload payload;
  payload.conversation_id = conversation;
  payload.role = core::MessageRole::User;
  // A copy, because the row below takes the string itself.
  payload.content = content;
  payload.conversation_title = body.title;
  payload.client_time = core::now_utc();

  sync::NewEvent event;
  event.event_id = core::new_id();
  event.entity_type = std::string(sync::entity::kMessage);
  // This id is also the row's message_id and the one in the reply, which ties the queued event to
  // the saved message. The event_id is a separate one.
  event.entity_id = core::new_id();
  event.op = sync::EventOp::Append;
  event.hlc_wall_ms = stamp->wall_ms;
  event.hlc_counter = stamp->counter;
  event.payload = json::to_value(payload);
  if (auto queued = replica::queue_event(write->db, event); !queued) return core::fail(std::move(queued.error()));

  api::LocalMessage row;
  row.message_id = event.entity_id;
  row.conversation_id = conversation;
  row.device_id = device_id;
  row.role = core::MessageRole::User;
  row.content = std::move(content);
  // The row repeats the payload's time and the event's stamp instead of reading new ones, so both
  // records of the message agree.
  row.client_time = payload.client_time;
  row.hlc = *stamp;
  row.seq = 0;
  if (auto saved = replica::upsert_message(write->db, row); !saved) return core::fail(std::move(saved.error()));

  // Reads the text from the row, since `content` was moved there. It runs before the commit, so
  // when the extraction fails, the message and its event are not committed either.
  auto extracted = extract_message_memories(*write, row.content, row.message_id, conversation);
  if (!extracted) return core::fail(std::move(extracted.error()));
  if (auto committed = commit_local_write(*write); !committed) return core::fail(std::move(committed.error()));
  return RecordedMessage{event.event_id, event.entity_id, conversation, *extracted};
}


}  // namespace

// Checks the text, the device and the session before anything is written, then records and pushes.
// The write is closed inside record_message before the push is awaited, so a failed push answers
// with an error while the message stays in the replica.
Answer post_messages(LocalState state, api::SendMessageRequest body) {
  // The trimmed text is both measured and stored: " hi " is saved as "hi", and a text of white
  // space alone becomes empty and is refused.
  auto content = std::string(core::trim_white_space(body.text));
  if (content.empty()) co_return LocalApiError::from_error_chain(core::Error("message text cannot be empty")).into_response();
  // Exactly 131072 characters still pass; 131073 do not.
  if (core::count_chars(content) > kMaxMessageChars) {
    co_return LocalApiError::from_error_chain(core::Error::format("message exceeds {} characters", kMaxMessageChars))
        .into_response();
  }
  auto device = enrolled_device(state.home);
  if (!device) co_return LocalApiError::from_error_chain(device.error()).into_response();
  // Only a session that fails to load stops the message here; what it holds is not used.
  if (auto session = home::load_session(state.home); !session)
    co_return LocalApiError::from_error_chain(session.error()).into_response();

  auto recorded = record_message(state.home, *device, body, std::move(content));
  if (!recorded) co_return LocalApiError::from_error_chain(recorded.error()).into_response();

  auto pushed = co_await push_outbox_now(state);
  if (!pushed) co_return LocalApiError::from_error_chain(pushed.error()).into_response();
  api::SendMessageResponse reply;
  reply.event_id = recorded->event_id;
  reply.message_id = recorded->message_id;
  reply.conversation_id = recorded->conversation_id;
  reply.pushed = pushed->pushed;
  // True when the push call succeeded but sent 0 events.
  reply.queued = pushed->pushed == 0;
  reply.extracted = recorded->extracted;
  // A push can return a result that carries an error. The client then still gets the ids of the
  // recorded message, whereas a failed call above replaces the whole reply.
  reply.error = pushed->error;
  co_return json_reply(reply);
}

// Reads the same list with the same cap as get_history, but converts each entry and replies with
// the rows themselves, not wrapped in a response object.
Answer get_conversations(LocalState state, api::ListQuery query) {
  auto db = replica::open_local_db(replica::db_path(state.home));
  if (!db) co_return LocalApiError::from_error_chain(db.error()).into_response();
  auto listed = replica::list_conversations(*db, bounded(query.limit, kMaxConversationList));
  if (!listed) co_return LocalApiError::from_error_chain(listed.error()).into_response();
  // This list writes absent texts and times as null.
  std::vector<api::LocalConversation> rows;
  rows.reserve(listed->size());
  for (auto& c : *listed) {
    // The title and preview can be moved out because `listed` is not used after this loop.
    rows.push_back(api::LocalConversation{c.id, std::move(c.title), static_cast<std::uint64_t>(c.message_count),
                                          c.last_activity, std::move(c.preview)});
  }
  co_return json_reply(rows);
}

Answer get_history(LocalState state, api::ListQuery query) {
  auto db = replica::open_local_db(replica::db_path(state.home));
  if (!db) co_return LocalApiError::from_error_chain(db.error()).into_response();
  auto listed = replica::list_conversations(*db, bounded(query.limit, kMaxConversationList));
  if (!listed) co_return LocalApiError::from_error_chain(listed.error()).into_response();
  // The listed entries go out as they are, without the conversion in get_conversations.
  co_return json_reply(api::ConversationListResponse{std::move(*listed)});
}

Answer get_conversations_by_id_messages(LocalState state, std::string id, api::MessageListQuery query) {
  auto conversation = core::parse_uuid(id);
  if (!conversation) co_return LocalApiError::from_error_chain(conversation.error()).into_response();
  auto db = replica::open_local_db(replica::db_path(state.home));
  if (!db) co_return LocalApiError::from_error_chain(db.error()).into_response();
  // The result is handed over whole, so a failed read is turned into its answer by these helpers
  // and needs no check of its own here.
  co_return respond(
      from_result(replica::list_conversation_messages(*db, *conversation, bounded(query.limit, kMaxMessageList))));
}

Answer get_events(LocalState state, api::ListQuery query) {
  auto db = replica::open_local_db(replica::db_path(state.home));
  if (!db) co_return LocalApiError::from_error_chain(db.error()).into_response();
  // Events share the conversation list's cap, so at most 500 are read.
  co_return respond(from_result(replica::list_events(*db, bounded(query.limit, kMaxConversationList))));
}

}  // namespace kiv::local

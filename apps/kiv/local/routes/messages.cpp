// The message route and the reads of conversations, messages and replicated events.

#include "replica/messages.hpp"

#include "kiv-core/text.hpp"
#include "kiv-sync/validate.hpp"
#include "local/base/error.hpp"
#include "local/base/limits.hpp"
#include "local/routes/handlers.hpp"
#include "local/write/local_write.hpp"
#include "local/write/message_record.hpp"
#include "replica/events.hpp"

namespace kiv::local {

namespace {

// Also the cap for the event list in show_events.
constexpr std::uint64_t kMaxConversationList = 500;
constexpr std::uint64_t kMaxMessageList = 1000;

}  // namespace

Answer send_message(LocalState state, api::SendMessageRequest body) {
  // An owned copy, because the trimmed text is later moved into the recorded message. Both checks
  // below work on it, so surrounding white space neither saves an empty message nor counts towards
  // the limit.
  auto content = std::string(core::trim_white_space(body.text));
  if (content.empty()) co_return failure(core::Error("message text cannot be empty"));
  // The limit counts characters by count_chars, and a text of exactly the maximum length is
  // accepted.
  if (core::count_chars(content) > sync::kMaxMessageChars)
    co_return failure(core::Error::format("message exceeds {} characters", sync::kMaxMessageChars));

  const auto& files = *state.files;
  co_return respond(co_await record_and_push(
      state,
      [&](LocalWrite& write) -> core::Result<RecordedMessage> {
        // A session file that cannot be read ends the request before anything is recorded.
        if (auto session = files.session(); !session) return core::fail(std::move(session.error()));
        // The text is moved out of the enclosing frame, so this callable can supply it only once.
        return record_message(write, body, std::move(content));
      },
      [](RecordedMessage recorded, const PushReport& pushed) {
        api::SendMessageResponse reply;
        reply.event_id = recorded.event_id;
        reply.message_id = recorded.message_id;
        reply.conversation_id = recorded.conversation_id;
        reply.pushed = pushed.pushed;
        // Queued is simply the absence of a push: a count of 0 gives true, whether or not the
        // report also carries an error.
        reply.queued = pushed.pushed == 0;
        reply.extracted = recorded.extracted;
        reply.error = pushed.error;
        return reply;
      }));
}

// Uses the same query and cap as show_history, but maps each row to LocalConversation itself, so
// it also has to answer a failed read itself.
Answer show_conversations(LocalState state, api::ListQuery query) {
  auto listed = co_await on_replica(state, [&](sqlite::Connection& db) {
    return replica::list_conversations(db, bounded(query.limit, kMaxConversationList));
  });
  if (!listed) co_return failure(listed.error());
  // This list writes absent texts and times as null.
  std::vector<api::LocalConversation> rows;
  rows.reserve(listed->size());
  for (auto& c : *listed) {
    // Title and preview are moved out of the listed rows, which are not used again after this
    // loop.
    rows.push_back(api::LocalConversation{c.id, std::move(c.title),
                                          static_cast<std::uint64_t>(c.message_count), c.last_activity,
                                          std::move(c.preview)});
  }
  co_return json_reply(rows);
}

Answer show_history(LocalState state, api::ListQuery query) {
  co_return respond_as<api::ConversationListResponse>(co_await on_replica(state, [&](sqlite::Connection& db) {
    return replica::list_conversations(db, bounded(query.limit, kMaxConversationList));
  }));
}

// The conversation id comes from the path and the limit from the query string.
Answer show_conversation_messages(LocalState state, core::Uuid conversation, api::MessageListQuery query) {
  co_return respond(co_await on_replica(state, [&](sqlite::Connection& db) {
    return replica::list_conversation_messages(db, conversation, bounded(query.limit, kMaxMessageList));
  }));
}

Answer show_events(LocalState state, api::ListQuery query) {
  co_return respond(co_await on_replica(state, [&](sqlite::Connection& db) {
    // Events share the conversation cap, so the bound here is 500 and not the 1000 used for
    // messages.
    return replica::list_events(db, bounded(query.limit, kMaxConversationList));
  }));
}

}  // namespace kiv::local

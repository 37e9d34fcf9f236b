/*
 * Stores replicated messages and conversations and answers the list queries over them. A message
 * event replaces its whole row, while a conversation event changes only the fields it carries. The
 * conversation lists are built by grouping the messages table, and the conversations table adds
 * just the title, so a conversation without messages does not appear in them.
 */
#include "replica/messages.hpp"

#include <fmt/format.h>

#include <string>

#include "replica/payload.hpp"
#include "replica/read_rows.hpp"
#include "replica/rows.hpp"

namespace kiv::replica {

namespace {

// The columns of api::LocalMessage, by member order.
constexpr std::string_view kMessageColumns =
    "message_id, conversation_id, device_id, role, content, client_time, hlc_wall_ms, hlc_counter, seq";

}  // namespace

// The message id decides which row is replaced, so a message delivered twice leaves one row, and
// materialise_message_event needs no check for repeats.
core::Status upsert_message(sqlite::Connection& db, const api::LocalMessage& message) {
  std::optional<std::string> client_time;
  if (message.client_time) client_time = time_text(*message.client_time);
  // Bound without copies: every text outlives the statement's step.
  const auto message_id = message.message_id.text();
  const auto conversation_id = message.conversation_id.text();
  const auto device_id = message.device_id.text();
  return run_statement(
      db, "could not store message in the local replica",
      "INSERT OR REPLACE INTO messages (message_id, conversation_id, device_id, role, content, client_time, "
      "hlc_wall_ms, hlc_counter, seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      sqlite::Borrowed{message_id.view()}, sqlite::Borrowed{conversation_id.view()},
      sqlite::Borrowed{device_id.view()}, sqlite::Borrowed{core::text_of(message.role)},
      sqlite::Borrowed{message.content}, client_time, message.hlc.wall_ms, message.hlc.counter, message.seq);
}

core::Result<std::vector<api::LocalMessage>> list_recent_messages(sqlite::Connection& db,
                                                                  std::int64_t limit) {
  // Only the constant column list is formatted into the SQL; the limit is bound. The counter
  // settles equal wall times: 100.5 comes before 100.4, and both before 99.9.
  return query_rows<api::LocalMessage>(
      db,
      fmt::format("SELECT {} FROM messages ORDER BY hlc_wall_ms DESC, hlc_counter DESC LIMIT ?1",
                  kMessageColumns),
      "could not read local messages", read_record<api::LocalMessage>, limit);
}

core::Result<std::vector<api::LocalMessage>> list_conversation_messages(sqlite::Connection& db,
                                                                        const core::Uuid& conversation_id,
                                                                        std::int64_t limit) {
  // With ascending order the limit keeps the oldest messages: of 50 messages and a limit of 10,
  // the first ten are returned, not the latest ten.
  return query_rows<api::LocalMessage>(db,
                                       fmt::format("SELECT {} FROM messages WHERE conversation_id = ?1 ORDER "
                                                   "BY hlc_wall_ms ASC, hlc_counter ASC LIMIT ?2",
                                                   kMessageColumns),
                                       "could not read local messages", read_record<api::LocalMessage>,
                                       conversation_id.to_string(), limit);
}

core::Result<std::vector<api::ConversationDto>> list_conversations(sqlite::Connection& db,
                                                                   std::int64_t limit) {
  // The preview is the content of the message with the highest stamp, and the title is NULL when
  // the conversations table has no row for the id. The last activity comes from client times,
  // where MAX passes over NULLs, but the sorting uses the stamps' wall time, so the two can
  // disagree.
  return query_rows<api::ConversationDto>(
      db,
      "SELECT m.conversation_id, COUNT(*), MAX(m.client_time), "
      "(SELECT p.content FROM messages p WHERE p.conversation_id = m.conversation_id "
      "ORDER BY p.hlc_wall_ms DESC, p.hlc_counter DESC LIMIT 1), "
      "(SELECT c.title FROM conversations c WHERE c.id = m.conversation_id) "
      "FROM messages m GROUP BY m.conversation_id ORDER BY MAX(m.hlc_wall_ms) DESC LIMIT ?1",
      "could not list local conversations",
      [](const sqlite::Statement& row) {
        api::ConversationDto out;
        return read_columns(row, out, out.id, out.message_count, out.last_activity, out.preview, out.title);
      },
      limit);
}

// Groups and sorts as list_conversations does, but without the subqueries, for callers that need
// just the ids.
core::Result<std::vector<core::Uuid>> list_local_conversations(sqlite::Connection& db, std::int64_t limit) {
  return query_rows<core::Uuid>(
      db,
      "SELECT conversation_id FROM messages GROUP BY conversation_id ORDER BY MAX(hlc_wall_ms) DESC LIMIT ?1",
      "could not list local conversations", read_record<core::Uuid>, limit);
}

core::Status materialise_message_event(sqlite::Connection& db, const sync::SyncEvent& event) {
  auto payload =
      read_payload<sync::MessagePayload>(event.payload, "replicated message has an invalid payload");
  if (!payload) return core::fail(std::move(payload.error()));
  // The message id, device, stamp and seq come from the event itself; the payload gives the rest.
  // The stamp is stored as received, without a tick of the local clock.
  const api::LocalMessage message{.message_id = event.entity_id,
                                  .conversation_id = payload->conversation_id,
                                  .device_id = event.device_id,
                                  .role = payload->role,
                                  .content = std::move(payload->content),
                                  .client_time = payload->client_time,
                                  .hlc = api::Hlc{event.hlc_wall_ms, event.hlc_counter},
                                  .seq = event.seq};
  return upsert_message(db, message);
}

// An absent title or archive mark means "leave as it is", which is why the update cannot simply
// copy the new row over the old one.
core::Status materialise_conversation_event(sqlite::Connection& db, const sync::SyncEvent& event) {
  auto payload = read_payload<sync::ConversationPayload>(event.payload,
                                                         "replicated conversation has an invalid payload");
  if (!payload) return core::fail(std::move(payload.error()));
  std::optional<std::string> archived_at;
  // An empty optional does not equal true, so both an absent mark and false leave archived_at
  // empty. The time is that of applying the event here, not one carried by the event.
  if (payload->archived == true) archived_at = time_text(core::now_utc());
  std::string updated_at = time_text(core::now_utc());
  std::optional<std::int64_t> archive_flag;
  // Separates the two cases that archived_at cannot tell apart: 1 archives, 0 clears the mark, and
  // an empty flag keeps what is stored.
  if (payload->archived) archive_flag = *payload->archived ? 1 : 0;
  // On insert archived_at is stored directly, and the flag matters only on a clash of ids. For a
  // stored conversation, an event with no title and archived false keeps the title through
  // COALESCE and sets archived_at to NULL through ?5 = 0. A NULL flag matches neither WHEN, so
  // ELSE keeps the old mark.
  return run_statement(
      db, "could not save replicated conversation",
      "INSERT INTO conversations (id, title, archived_at, updated_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(id) DO UPDATE SET title = COALESCE(excluded.title, conversations.title), "
      "archived_at = CASE WHEN ?5 = 1 THEN excluded.archived_at WHEN ?5 = 0 THEN NULL "
      "ELSE conversations.archived_at END, updated_at = excluded.updated_at",
      event.entity_id.to_string(), payload->title, archived_at, updated_at, archive_flag);
}

}  // namespace kiv::replica

/*
 * Declares the plain records that the list, message, conversation and event routes exchange, each
 * paired with a describe overload that maps members to JSON keys. The overload is chosen by its
 * json::tag argument, so describe sits in the namespace of its type, where argument-dependent
 * lookup finds it. The strings in describe are the wire names: renaming a member leaves the JSON
 * alone, changing a string does not. The wrappers required, optional, defaulted and omit_none
 * decide whether a key may be missing and how an absent value is written.
 */
#pragma once
// List queries, messages, conversations and replicated events of the local API.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/api.hpp"
#include "kiv-core/enums.hpp"
#include "kiv-core/json_types.hpp"

namespace kiv::api {

// Query of the list routes; each route caps the limit itself.
struct ListQuery {
  // Kept when the query names no limit; the record itself sets no upper bound.
  std::uint64_t limit = 50;
  bool archived = false;
};

constexpr auto describe(json::tag<ListQuery>) {
  return json::record<ListQuery>("ListQuery", json::defaulted("limit", &ListQuery::limit),
                                 json::defaulted("archived", &ListQuery::archived));
}

struct MessageListQuery {
  std::uint64_t limit = 50;
};

constexpr auto describe(json::tag<MessageListQuery>) {
  return json::record<MessageListQuery>("MessageListQuery",
                                        json::defaulted("limit", &MessageListQuery::limit));
}

struct SendMessageRequest {
  std::string text;
  std::optional<core::Uuid> conversation;  // none: the default conversation
  std::optional<std::string> title;
};

// Only text must be present. A conversation or title that is none is left out when written, not
// sent as null.
constexpr auto describe(json::tag<SendMessageRequest>) {
  using R = SendMessageRequest;
  return json::record<R>("SendMessageRequest", json::required("text", &R::text),
                         json::optional("conversation", &R::conversation).omit_none(),
                         json::optional("title", &R::title).omit_none());
}

// Always written whole; a reader takes a missing extracted count as 0.
struct SendMessageResponse {
  core::Uuid event_id;
  core::Uuid message_id;
  core::Uuid conversation_id;
  // A count, while queued beside it is a plain yes or no.
  std::uint64_t pushed = 0;
  bool queued = false;
  std::uint64_t extracted = 0;
  std::optional<std::string> error;
};

// error has no omit_none, so a reply without one carries it as null and the set of keys stays the
// same.
constexpr auto describe(json::tag<SendMessageResponse>) {
  using R = SendMessageResponse;
  return json::record<R>("SendMessageResponse", json::required("event_id", &R::event_id),
                         json::required("message_id", &R::message_id),
                         json::required("conversation_id", &R::conversation_id),
                         json::required("pushed", &R::pushed), json::required("queued", &R::queued),
                         json::defaulted("extracted", &R::extracted), json::optional("error", &R::error));
}

// One conversation of GET /v1/conversations: absent texts and times written as null.
struct LocalConversation {
  core::Uuid id;
  std::optional<std::string> title;
  std::uint64_t message_count = 0;
  std::optional<core::UtcTime> last_activity;
  std::optional<std::string> preview;
};

constexpr auto describe(json::tag<LocalConversation>) {
  using C = LocalConversation;
  return json::record<C>(
      "LocalConversation", json::required("id", &C::id), json::optional("title", &C::title),
      json::required("message_count", &C::message_count), json::optional("last_activity", &C::last_activity),
      json::optional("preview", &C::preview));
}

// One conversation of GET /v1/history: title and preview left out when absent.
struct ConversationDto {
  core::Uuid id;
  std::optional<std::string> title;
  // Signed here but unsigned in LocalConversation, so a value moved between the two changes
  // signedness.
  std::int64_t message_count = 0;
  std::optional<core::UtcTime> last_activity;
  std::optional<std::string> preview;
};

// last_activity lacks omit_none, so it is written as null when absent, while an absent title or
// preview loses its key. A client has to handle both forms.
constexpr auto describe(json::tag<ConversationDto>) {
  using C = ConversationDto;
  return json::record<C>(
      "ConversationDto", json::required("id", &C::id), json::defaulted("title", &C::title).omit_none(),
      json::required("message_count", &C::message_count), json::optional("last_activity", &C::last_activity),
      json::defaulted("preview", &C::preview).omit_none());
}

struct ConversationListResponse {
  std::vector<ConversationDto> conversations;
};

constexpr auto describe(json::tag<ConversationListResponse>) {
  return json::record<ConversationListResponse>(
      "ConversationListResponse", json::required("conversations", &ConversationListResponse::conversations));
}

// A clock stamp nested in a record.
struct Hlc {
  std::int64_t wall_ms = 0;
  std::uint32_t counter = 0;

  // Compares members in declaration order, wall_ms before counter: {100, 9} comes before {101, 0},
  // and {100, 1} before {100, 2}. Swapping the two members would change the order of stamps. The
  // defaulted operator also supplies ==.
  friend auto operator<=>(const Hlc&, const Hlc&) = default;
};

constexpr auto describe(json::tag<Hlc>) {
  return json::record<Hlc>("Hlc", json::required("wall_ms", &Hlc::wall_ms),
                           json::required("counter", &Hlc::counter));
}

// The stamp is a nested hlc object here, whereas StoredEvent spreads it over two top-level keys.
struct LocalMessage {
  core::Uuid message_id;
  core::Uuid conversation_id;
  core::Uuid device_id;
  // Only a starting value for code that builds the record; role is required when read.
  core::MessageRole role = core::MessageRole::User;
  std::string content;
  std::optional<core::UtcTime> client_time;
  Hlc hlc;
  std::int64_t seq = 0;
};

constexpr auto describe(json::tag<LocalMessage>) {
  using M = LocalMessage;
  return json::record<M>("LocalMessage", json::required("message_id", &M::message_id),
                         json::required("conversation_id", &M::conversation_id),
                         json::required("device_id", &M::device_id), json::required("role", &M::role),
                         json::required("content", &M::content),
                         json::optional("client_time", &M::client_time), json::required("hlc", &M::hlc),
                         json::required("seq", &M::seq));
}

// One row of the replica's replicated-event log; `op` is the text as stored.
struct StoredEvent {
  std::int64_t seq = 0;
  core::Uuid event_id;
  core::Uuid device_id;
  std::string entity_type;
  core::Uuid entity_id;
  std::string op;
  std::int64_t hlc_wall_ms = 0;
  // Wider than Hlc::counter, which is 32-bit unsigned, so converting to an Hlc narrows the value:
  // 4294967296 would become 0.
  std::int64_t hlc_counter = 0;
  // Holds whatever JSON the event carries; nothing in the record ties its shape to entity_type or
  // op.
  json::Value payload;
  core::UtcTime created_at;
};

constexpr auto describe(json::tag<StoredEvent>) {
  using E = StoredEvent;
  return json::record<E>(
      "StoredEvent", json::required("seq", &E::seq), json::required("event_id", &E::event_id),
      json::required("device_id", &E::device_id), json::required("entity_type", &E::entity_type),
      json::required("entity_id", &E::entity_id), json::required("op", &E::op),
      json::required("hlc_wall_ms", &E::hlc_wall_ms), json::required("hlc_counter", &E::hlc_counter),
      json::required("payload", &E::payload), json::required("created_at", &E::created_at));
}

}  // namespace kiv::api

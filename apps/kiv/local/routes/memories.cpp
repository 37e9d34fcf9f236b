// The memory routes: add, list, versions, extraction over stored messages, and search.

#include <algorithm>

#include "kiv-core/text.hpp"
#include "kiv-memory/extraction.hpp"
#include "local/base/error.hpp"
#include "local/base/limits.hpp"
#include "local/routes/handlers.hpp"
#include "local/write/local_write.hpp"
#include "local/write/memory_recording.hpp"
#include "replica/memory.hpp"
#include "replica/messages.hpp"
#include "replica/search.hpp"

namespace kiv::local {

namespace {

// The two list caps pass through bounded() together with the requested limit. The search cap is
// applied with a plain minimum, so a request for 500 hits is served as 100.
constexpr std::uint64_t kMaxMemoryList = 500;
constexpr std::uint64_t kMaxVersionList = 200;
constexpr std::uint64_t kMaxSearchHits = 100;

// The add in one write: the lookup by kind and key, the event and the read back.
core::Result<api::MemoryDto> record_memory_add(LocalWrite& write, core::MemoryKind kind,
                                               const api::MemoryAddRequest& body) {
  // This lookup decides between creating and updating, so it must come before the payload is
  // completed. It runs on the same write as the event, and a failed lookup ends the add before
  // anything is recorded.
  auto existing = replica::find_memory_by_key(write.db, kind, body.key);
  if (!existing) return core::fail(std::move(existing.error()));

  sync::MemoryPayload payload;
  payload.kind = std::string(core::text_of(kind));
  payload.key = body.key;
  payload.summary = body.summary;
  payload.value = body.value;
  payload.project_id = body.project_id;
  core::Uuid item_id = core::new_id();
  auto op = sync::EventOp::Create;
  // A match turns the add into an update of the same item and notes what the change was based on.
  // With a stored item at version 3, the payload carries base version 3 and the old value under
  // the existing id. Without a match, the new id and Create stand and both base members keep their
  // defaults.
  if (*existing) {
    item_id = (*existing)->id;
    op = sync::EventOp::Update;
    payload.base_version = (*existing)->current_version;
    payload.base_value = (*existing)->value;
  }
  if (auto recorded = record_memory_event(write, item_id, payload, op); !recorded)
    return core::fail(std::move(recorded.error()));

  // An item of this kind and key that came first keeps its own id: read it by kind and key then.
  auto item = replica::get_memory(write.db, item_id);
  if (!item) return core::fail(std::move(item.error()));
  if (!*item) {
    item = replica::find_memory_by_key(write.db, kind, body.key);
    if (!item) return core::fail(std::move(item.error()));
    if (!*item) return core::fail(core::Error("memory event was not materialised locally"));
  }
  // The first star opens the result and the second the optional; both were checked above.
  return api::MemoryDto(std::move(**item));
}

// What the write hands to the reply. The count is kept apart from the items because an item that
// cannot be read back is still counted.
struct Extraction {
  std::vector<api::MemoryDto> items;
  std::uint64_t recorded = 0;
};

core::Result<Extraction> record_extraction(LocalWrite& write, const api::MemoryExtractRequest& body) {
  const auto limit = static_cast<std::int64_t>(std::min<std::uint64_t>(body.limit, INT64_MAX));
  auto messages = body.conversation_id
                      ? replica::list_conversation_messages(write.db, *body.conversation_id, limit)
                      : replica::list_recent_messages(write.db, limit);
  if (!messages) return core::fail(std::move(messages.error()));

  std::vector<memory::ExtractedMemory> candidates;
  memory::TakenKeys seen;
  for (const auto& m : *messages) {
    for (auto& c : memory::extract_memories(m.content, {m.message_id, m.conversation_id, std::nullopt})) {
      if (seen.emplace(c.kind, c.key).second) candidates.push_back(std::move(c));
    }
  }

  Extraction out;
  for (auto& c : candidates) {
    auto existing = replica::find_memory_by_key(write.db, c.kind, c.key);
    if (!existing) return core::fail(std::move(existing.error()));
    if (*existing) continue;
    const core::Uuid id = core::new_id();
    if (auto recorded =
            record_memory_event(write, id, extracted_memory_payload(std::move(c)), sync::EventOp::Create);
        !recorded)
      return core::fail(std::move(recorded.error()));
    ++out.recorded;
    if (auto item = replica::get_memory(write.db, id); item && *item) out.items.push_back(std::move(**item));
  }
  return out;
}

}  // namespace

// Kind and key are checked before the write begins, so a bad request is answered with 400 and
// records nothing.
Answer add_memory(LocalState state, api::MemoryAddRequest body) {
  auto kind = core::parse_memory_kind(body.kind);
  if (!kind) co_return LocalApiError::bad_request(kind.error().message).into_response();
  if (core::is_blank(body.key))
    co_return LocalApiError::bad_request("memory key cannot be empty").into_response();
  // The first callable does the local write and the second shapes the reply from its result and
  // the push report. The first refers to kind and body, which stay alive in this coroutine's frame
  // while the call is awaited.
  co_return respond(co_await record_and_push(
      state, [&](LocalWrite& write) { return record_memory_add(write, *kind, body); },
      [](api::MemoryDto item, const PushReport& pushed) {
        // The flag is true when the push report counts no pushed event.
        return api::MemoryAddResponse{std::move(item), pushed.pushed == 0};
      }));
}

Answer show_memories(LocalState state, api::ListQuery query) {
  co_return respond_as<api::MemoryListResponse>(co_await on_replica(state, [&](sqlite::Connection& db) {
    return replica::list_memories(db, bounded(query.limit, kMaxMemoryList));
  }));
}

Answer show_memory_versions(LocalState state, core::Uuid item_id, api::ListQuery query) {
  co_return respond_as<api::MemoryVersionsResponse>(co_await on_replica(state, [&](sqlite::Connection& db) {
    return replica::list_memory_versions(db, item_id, bounded(query.limit, kMaxVersionList));
  }));
}

Answer extract_stored_memories(LocalState state, api::MemoryExtractRequest body) {
  co_return respond(co_await record_and_push(
      state, [&](LocalWrite& write) { return record_extraction(write, body); },
      [](Extraction extraction, const PushReport& pushed) {
        api::MemoryExtractResponse reply;
        reply.extracted = extraction.recorded;
        // All or nothing: with four recorded memories, queued is 4 when the push count is 0, and 0
        // for any other push count.
        reply.queued = pushed.pushed == 0 ? extraction.recorded : 0;
        reply.items = std::move(extraction.items);
        return reply;
      }));
}

Answer find_memories(LocalState state, api::MemorySearchRequest body) {
  co_return respond_as<api::MemorySearchResponse>(co_await on_replica(state, [&](sqlite::Connection& db) {
    return replica::search_memories(db, body.query, std::min<std::uint64_t>(body.limit, kMaxSearchHits),
                                    *state.search);
  }));
}

}  // namespace kiv::local

// The memory routes: add, list, versions, extraction over stored messages, and search.

#include <algorithm>
#include <set>

#include "json/api.hpp"
#include "kiv-core/text.hpp"
#include "kiv-memory/extraction.hpp"
#include "local/error.hpp"
#include "local/handlers.hpp"
#include "local/local_write.hpp"
#include "local/memory_recording.hpp"
#include "local/push.hpp"
#include "replica/db.hpp"
#include "replica/memory.hpp"
#include "replica/messages.hpp"
#include "replica/search.hpp"

namespace kiv::local {

namespace {

constexpr std::uint64_t kMaxMemoryList = 500;
constexpr std::uint64_t kMaxVersionList = 200;
constexpr std::uint64_t kMaxSearchHits = 100;

// The smaller value is taken while both are unsigned, so a huge limit cannot turn negative in the
// cast: with a cap of 500, a limit of 10000 gives 500 and a limit of 20 stays 20.
std::int64_t bounded(std::uint64_t limit, std::uint64_t cap) { return static_cast<std::int64_t>(std::min(limit, cap)); }

http::Response failure(const core::Error& error) { return LocalApiError::from_error_chain(error).into_response(); }

api::MemoryVersionDto version_dto(const replica::MemoryVersion& v) {
  return api::MemoryVersionDto{static_cast<std::uint32_t>(v.version), v.value, v.author_device_id, v.source_event_id,
                               v.hlc_wall_ms, v.hlc_counter, v.created_at};
}

// The add in one write: the lookup by kind and key, the event and the read back.
core::Result<api::MemoryDto> record_memory_add(const std::filesystem::path& home, const core::Uuid& device_id,
                                               core::MemoryKind kind, const api::MemoryAddRequest& body) {
  auto write = begin_local_write(home, device_id);
  if (!write) return core::fail(std::move(write.error()));
  auto existing = replica::find_memory_by_key(write->db, kind, body.key);
  // The outer result tells whether the lookup worked, the inner one whether an item was found;
  // finding none is no failure and leads to a create.
  if (!existing) return core::fail(std::move(existing.error()));

  sync::MemoryPayload payload;
  payload.kind = std::string(core::text_of(kind));
  payload.key = body.key;
  payload.summary = body.summary;
  payload.value = body.value;
  payload.project_id = body.project_id;
  // A fresh id serves for a create; the branch below replaces it when the key is already taken.
  core::Uuid item_id = core::new_id();
  auto op = sync::EventOp::Create;
  if (*existing) {
    // An update keeps the item's id and names the state it was built on. If the item is at version
    // 3 with value A and the request brings B, the payload holds base_version 3, base_value A and
    // value B.
    item_id = (*existing)->id;
    op = sync::EventOp::Update;
    payload.base_version = static_cast<std::uint32_t>((*existing)->current_version);
    payload.base_value = (*existing)->value;
  }
  if (auto recorded = record_memory_event(*write, item_id, payload, op); !recorded)
    return core::fail(std::move(recorded.error()));

  // An item of this kind and key that came first keeps its own id: read it by kind and key then.
  auto item = replica::get_memory(write->db, item_id);
  if (!item) return core::fail(std::move(item.error()));
  if (!*item) {
    item = replica::find_memory_by_key(write->db, kind, body.key);
    if (!item) return core::fail(std::move(item.error()));
    if (!*item) return core::fail(core::Error("memory event was not materialised locally"));
  }
  // Built before the commit, but returned only after it: when the commit fails, the caller gets
  // the error and not the item.
  auto dto = memory_dto(**item);
  if (auto committed = commit_local_write(*write); !committed) return core::fail(std::move(committed.error()));
  return dto;
}

// What one extraction did: `recorded` counts the events written, while `items` holds those
// memories that could be read back, so it can be the shorter of the two.
struct Extraction {
  std::vector<api::MemoryDto> items;
  std::uint64_t recorded = 0;
};

// Works in passes within one write: collects candidates from the messages, records an event for
// each key the replica lacks, reads the new items back and commits once. A failed lookup or event
// returns before the commit, even when earlier candidates were already recorded.
core::Result<Extraction> record_extraction(const std::filesystem::path& home, const core::Uuid& device_id,
                                           const api::MemoryExtractRequest& body) {
  auto write = begin_local_write(home, device_id);
  if (!write) return core::fail(std::move(write.error()));
  // Held only to the signed range, with no cap of its own as the lists have; a limit above
  // INT64_MAX would otherwise become negative in the cast.
  const auto limit = static_cast<std::int64_t>(std::min<std::uint64_t>(body.limit, INT64_MAX));
  auto messages = body.conversation_id ? replica::list_conversation_messages(write->db, *body.conversation_id, limit)
                                       : replica::list_recent_messages(write->db, limit);
  if (!messages) return core::fail(std::move(messages.error()));

  std::vector<memory::ExtractedMemory> candidates;
  memory::TakenKeys seen;
  for (const auto& m : *messages) {
    for (auto& c : memory::extract_memories(m.content, {m.message_id, m.conversation_id, std::nullopt})) {
      // The first find of a kind and key wins, in the order the messages were listed: a key found
      // in three messages gives one candidate, with the first one's value and source. The set
      // takes a copy of the key, so the candidate is still whole when it is moved.
      if (seen.emplace(c.kind, c.key).second) candidates.push_back(std::move(c));
    }
  }

  Extraction out;
  std::vector<core::Uuid> ids;
  for (auto& c : candidates) {
    auto existing = replica::find_memory_by_key(write->db, c.kind, c.key);
    if (!existing) return core::fail(std::move(existing.error()));
    // Extraction only fills gaps: a key the replica already has keeps its value, where
    // record_memory_add would record an update.
    if (*existing) continue;
    sync::MemoryPayload payload;
    payload.kind = std::string(core::text_of(c.kind));
    // The candidate is emptied from here on, so the lookup by its key has to come first.
    payload.key = std::move(c.key);
    payload.summary = std::move(c.summary);
    payload.value = std::move(c.value);
    payload.project_id = c.project_id;
    payload.source_message_id = c.source_message_id;
    payload.source_conversation_id = c.source_conversation_id;
    payload.extracted_by = std::string(kRuleExtractor);
    const core::Uuid id = core::new_id();
    if (auto recorded = record_memory_event(*write, id, payload, sync::EventOp::Create); !recorded)
      return core::fail(std::move(recorded.error()));
    ids.push_back(id);
  }
  out.recorded = ids.size();
  for (const auto& id : ids) {
    auto item = replica::get_memory(write->db, id);
    // An item that is absent or cannot be read is left out without failing the call: 3 recorded
    // events with one such item give `recorded` 3 and 2 items.
    if (item && *item) out.items.push_back(memory_dto(**item));
  }
  if (auto committed = commit_local_write(*write); !committed) return core::fail(std::move(committed.error()));
  return out;
}

}  // namespace

// Checks the request before the device and the replica are touched. The write begins and ends
// inside record_memory_add, so it is committed before the push is awaited; when the push fails,
// the reply is an error although the memory is already saved locally.
Answer post_memories(LocalState state, api::MemoryAddRequest body) {
  auto kind = core::parse_memory_kind(body.kind);
  if (!kind) co_return LocalApiError::bad_request(kind.error().message).into_response();
  // Only tested: the key is passed on with the white space it was given.
  if (core::is_blank(body.key)) co_return LocalApiError::bad_request("memory key cannot be empty").into_response();
  auto device = enrolled_device(state.home);
  if (!device) co_return failure(device.error());
  auto item = record_memory_add(state.home, *device, *kind, body);
  if (!item) co_return failure(item.error());
  auto pushed = co_await push_outbox_now(state);
  if (!pushed) co_return failure(pushed.error());
  // The second field is true when the push succeeded but sent 0 events, and false from 1 event on.
  co_return json_reply(api::MemoryAddResponse{std::move(*item), pushed->pushed == 0});
}

// Answers from the replica alone: it asks for no enrolled device and starts no push.
Answer get_memories(LocalState state, api::ListQuery query) {
  auto db = replica::open_local_db(replica::db_path(state.home));
  if (!db) co_return failure(db.error());
  auto items = replica::list_memories(*db, bounded(query.limit, kMaxMemoryList));
  if (!items) co_return failure(items.error());
  api::MemoryListResponse reply;
  for (const auto& item : *items) reply.items.push_back(memory_dto(item));
  co_return json_reply(reply);
}

Answer get_memories_by_id_versions(LocalState state, std::string id, api::ListQuery query) {
  auto item_id = core::parse_uuid(id);
  // A malformed id is answered before the database is opened.
  if (!item_id) co_return failure(item_id.error());
  auto db = replica::open_local_db(replica::db_path(state.home));
  if (!db) co_return failure(db.error());
  auto versions = replica::list_memory_versions(*db, *item_id, bounded(query.limit, kMaxVersionList));
  if (!versions) co_return failure(versions.error());
  api::MemoryVersionsResponse reply;
  for (const auto& v : *versions) reply.versions.push_back(version_dto(v));
  co_return json_reply(reply);
}

// Follows the order of post_memories: record and commit, then push. The push runs even when the
// extraction recorded nothing.
Answer post_memories_extract(LocalState state, api::MemoryExtractRequest body) {
  auto device = enrolled_device(state.home);
  if (!device) co_return failure(device.error());
  auto extraction = record_extraction(state.home, *device, body);
  if (!extraction) co_return failure(extraction.error());
  auto pushed = co_await push_outbox_now(state);
  if (!pushed) co_return failure(pushed.error());
  api::MemoryExtractResponse reply;
  reply.extracted = extraction->recorded;
  // All or nothing: with 4 recorded events, a push that sent 0 gives `queued` 4, and a push that
  // sent even 1 gives 0.
  reply.queued = pushed->pushed == 0 ? extraction->recorded : 0;
  reply.items = std::move(extraction->items);
  co_return json_reply(reply);
}

Answer post_memories_search(LocalState state, api::MemorySearchRequest body) {
  auto db = replica::open_local_db(replica::db_path(state.home));
  if (!db) co_return failure(db.error());
  // Capped like the lists but left unsigned, so `bounded` with its cast is not used; a limit of
  // 5000 becomes 100.
  auto hits = replica::search_memories(*db, body.query, std::min<std::uint64_t>(body.limit, kMaxSearchHits));
  if (!hits) co_return failure(hits.error());
  api::MemorySearchResponse reply;
  // The hits keep the order in which the search gave them.
  for (const auto& hit : *hits) reply.results.push_back(api::MemoryHitDto{memory_dto(hit.item), hit.score});
  co_return json_reply(reply);
}

}  // namespace kiv::local

// The conflict routes: the list, and a resolution committed together with the event that carries it.

#include "replica/conflicts.hpp"

#include <iterator>

#include "invariant/assert.hpp"
#include "json/api.hpp"
#include "local/base/error.hpp"
#include "local/base/limits.hpp"
#include "local/routes/handlers.hpp"
#include "local/write/local_write.hpp"

namespace kiv::local {

namespace {

constexpr std::uint64_t kMaxConflictList = 200;

struct Resolution {
  api::ConflictDto conflict;
  api::MemoryDto item;
};

// The resolution, its read back and its "memory_conflict" event in one write.
core::Result<Resolution> record_resolution(LocalWrite& write, const core::Uuid& conflict_id,
                                           core::ConflictChoice choice,
                                           const api::ConflictResolveRequest& body) {
  std::optional<std::string_view> field;
  if (body.field) field = *body.field;
  auto item = replica::resolve_memory_conflict(write.db, conflict_id, choice, field);
  if (!item) return core::fail(std::move(item.error()));
  auto stored = replica::get_conflict(write.db, conflict_id);
  if (!stored) return core::fail(std::move(stored.error()));
  KIV_ASSERT(stored->has_value());  // resolved above, in this write

  sync::ConflictResolutionPayload payload;
  payload.conflict_id = conflict_id;
  payload.item_id = (*stored)->item_id;
  payload.choice = body.choice;
  payload.field = body.field;
  payload.value = item->value;
  // Already applied above: the event is only queued.
  auto event = record_local_event(write, sync::entity::kMemoryConflict, conflict_id, sync::EventOp::Update,
                                  json::to_value(payload), false);
  if (!event) return core::fail(std::move(event.error()));
  return Resolution{std::move(**stored), std::move(*item)};
}

}  // namespace

Answer show_conflicts(LocalState state, api::ListQuery query) {
  co_return respond(
      co_await on_replica(state, [&](sqlite::Connection& db) -> core::Result<api::ConflictListResponse> {
        auto listed = replica::list_conflicts(db, false, bounded(query.limit, kMaxConflictList));
        if (!listed) return core::fail(std::move(listed.error()));
        return api::ConflictListResponse{
            {std::make_move_iterator(listed->begin()), std::make_move_iterator(listed->end())}};
      }));
}

Answer resolve_conflict(LocalState state, core::Uuid conflict_id, api::ConflictResolveRequest body) {
  auto choice = core::parse_conflict_choice(body.choice);
  if (!choice)
    co_return LocalApiError::bad_request("unknown conflict choice: " + body.choice).into_response();
  auto open = co_await on_replica(state, [&](sqlite::Connection& db) -> Reply<bool> {
    auto stored = found(replica::get_conflict(db, conflict_id), "unknown conflict");
    if (!stored) return std::unexpected(LocalApiError::from_error(stored.error()));
    if (stored->state != core::text_of(core::ConflictState::Open))
      return std::unexpected(LocalApiError::bad_request("conflict is already resolved"));
    return true;
  });
  if (!open) co_return open.error().into_response();
  // A resolution that commits between the check above and the write fails inside it. The event is
  // only queued, never applied again, so no author device is needed.
  const core::Uuid no_author;
  co_return respond(co_await record_then_push(
      state, no_author,
      [&](LocalWrite& write) { return record_resolution(write, conflict_id, *choice, body); },
      [](Resolution resolved, const PushReport& pushed) {
        return api::ConflictResolveResponse{std::move(resolved.conflict), std::move(resolved.item),
                                            pushed.pushed == 0};
      }));
}

}  // namespace kiv::local

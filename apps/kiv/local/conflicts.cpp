// The conflict routes: the list, and a resolution committed together with the event that carries it.

#include <algorithm>

#include "json/api.hpp"
#include "local/error.hpp"
#include "local/handlers.hpp"
#include "local/local_write.hpp"
#include "local/memory_recording.hpp"
#include "local/push.hpp"
#include "replica/conflicts.hpp"
#include "replica/db.hpp"

namespace kiv::local {

namespace {

// Upper bound on one listing: a limit of 1000 becomes 200, a limit of 50 stays 50.
constexpr std::uint64_t kMaxConflictList = 200;

http::Response failure(const core::Error& error) { return LocalApiError::from_error_chain(error).into_response(); }

api::ConflictDto conflict_dto(const replica::MemoryConflict& c) {
  return api::ConflictDto{c.id, c.item_id, c.key, api::to_candidate_dtos(c.candidates), c.state, c.created_at,
                          c.resolved_at, c.resolution};
}

// Both halves of the answer, taken from what the write itself returned and read back, so no later
// read can mix in a newer change.
struct Resolution {
  api::ConflictDto conflict;
  api::MemoryDto item;
};

// The resolution, its read back and its "memory_conflict" event in one write.
core::Result<Resolution> record_resolution(const std::filesystem::path& home, const core::Uuid& device_id,
                                           const core::Uuid& conflict_id, core::ConflictChoice choice,
                                           const api::ConflictResolveRequest& body) {
  // A return before commit_local_write() leaves the write uncommitted, so neither the resolution
  // nor its event is kept without the other.
  auto write = begin_local_write(home, device_id);
  if (!write) return core::fail(std::move(write.error()));
  // A view into `body`, which therefore has to outlive the call that uses it.
  std::optional<std::string_view> field;
  if (body.field) field = *body.field;
  auto item = replica::resolve_memory_conflict(write->db, conflict_id, choice, field);
  if (!item) return core::fail(std::move(item.error()));
  // Read again inside the same write, so that the payload's item id and the reply come from the
  // row as the resolution left it.
  auto stored = replica::get_conflict(write->db, conflict_id);
  if (!stored) return core::fail(std::move(stored.error()));
  // The outer result tells of a failed read, the inner optional of a missing row; both end the
  // write before its commit.
  if (!*stored) return core::fail(core::Error("conflict disappeared after resolution"));

  sync::ConflictResolutionPayload payload;
  payload.conflict_id = conflict_id;
  payload.item_id = (*stored)->item_id;
  // The event carries the choice as the request spelled it; the parsed form was used for the
  // replica above.
  payload.choice = body.choice;
  payload.field = body.field;
  // The item's value after the resolution, not the one the request may have been based on.
  payload.value = item->value;
  // Already applied above: the event is only queued.
  auto event = record_local_event(*write, sync::entity::kMemoryConflict, conflict_id, sync::EventOp::Update,
                                  json::to_value(payload), false);
  if (!event) return core::fail(std::move(event.error()));
  if (auto committed = commit_local_write(*write); !committed) return core::fail(std::move(committed.error()));
  return Resolution{conflict_dto(**stored), memory_dto(*item)};
}

}  // namespace

Answer get_conflicts(LocalState state, api::ListQuery query) {
  auto db = replica::open_local_db(replica::db_path(state.home));
  if (!db) co_return failure(db.error());
  // Bounded before the cast, so a huge unsigned limit cannot turn negative as a signed one.
  auto listed = replica::list_conflicts(*db, false, static_cast<std::int64_t>(std::min(query.limit, kMaxConflictList)));
  if (!listed) co_return failure(listed.error());
  api::ConflictListResponse reply;
  for (const auto& c : *listed) reply.conflicts.push_back(conflict_dto(c));
  co_return json_reply(reply);
}

Answer post_conflicts_by_id_resolve(LocalState state, std::string id, api::ConflictResolveRequest body) {
  auto conflict_id = core::parse_uuid(id);
  if (!conflict_id) co_return failure(conflict_id.error());
  auto choice = core::parse_conflict_choice(body.choice);
  if (!choice) co_return LocalApiError::bad_request("unknown conflict choice: " + body.choice).into_response();
  {
    // This block gives the 404 and 400 answers, which the write cannot, since its errors are
    // answered with 500. Its connection closes at the end of the block, before the write opens its
    // own.
    auto db = replica::open_local_db(replica::db_path(state.home));
    if (!db) co_return failure(db.error());
    auto found = replica::get_conflict(*db, *conflict_id);
    if (!found) co_return failure(found.error());
    if (!*found) co_return LocalApiError{"unknown conflict", 404}.into_response();
    if ((*found)->state != core::ConflictState::Open)
      co_return LocalApiError::bad_request("conflict is already resolved").into_response();
  }
  // A resolution that commits between the check above and the write fails inside it.
  // The event is only queued, never applied again, so no author device is needed.
  auto resolved = record_resolution(state.home, core::Uuid{}, *conflict_id, *choice, body);
  if (!resolved) co_return failure(resolved.error());
  // The resolution is already committed here: an error from the push answers 500 but does not undo
  // it.
  auto pushed = co_await push_outbox_now(state);
  if (!pushed) co_return failure(pushed.error());
  // The last field is true when the push reports nothing pushed: a count of 0 gives true, 2 gives
  // false.
  co_return json_reply(
      api::ConflictResolveResponse{std::move(resolved->conflict), std::move(resolved->item), pushed->pushed == 0});
}

}  // namespace kiv::local

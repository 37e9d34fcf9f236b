#pragma once
// What a committing transaction tells every centre process over one PostgreSQL NOTIFY channel: the
// owner's log grew by a range of seqs, the emergency stop was stored or lifted, or sessions were
// revoked. The server delivers the notices in the order their transactions committed, and only for
// those that did. Each is one small JSON object, far below the server's 8000-byte limit (a stop's
// reason is at most 200 characters).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json/api.hpp"
#include "kiv-core/json_types.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-store/outcome.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

inline constexpr const char* kLiveNoticeChannel = "kiv_live";

// The owner's events first_seq to last_seq (both included; seqs of other owners and of rolled-back
// inserts lie between), committed together.
struct EventsNotice {
  core::Uuid user_id;
  std::int64_t first_seq = 0;
  std::int64_t last_seq = 0;
};

constexpr auto describe(json::tag<EventsNotice>) {
  using N = EventsNotice;
  return json::record<N>("variant LiveNotice::Events", json::required("user_id", &N::user_id),
                         json::required("first_seq", &N::first_seq),
                         json::required("last_seq", &N::last_seq));
}

// The global stop stored (active) or lifted.
struct StopNotice {
  core::Uuid user_id;
  bool active = false;
  std::optional<std::string> reason;
};

constexpr auto describe(json::tag<StopNotice>) {
  using N = StopNotice;
  return json::record<N>("variant LiveNotice::Stop", json::required("user_id", &N::user_id),
                         json::required("active", &N::active), json::optional("reason", &N::reason));
}

// Every session of a device (a revoked device), or one session (a logout).
struct RevokedNotice {
  core::Uuid user_id;
  std::optional<core::Uuid> device_id;
  std::optional<core::Uuid> session_id;
};

constexpr auto describe(json::tag<RevokedNotice>) {
  using N = RevokedNotice;
  return json::record<N>("variant LiveNotice::Revoked", json::required("user_id", &N::user_id),
                         json::optional("device_id", &N::device_id).omit_none(),
                         json::optional("session_id", &N::session_id).omit_none());
}

struct LiveNotice : std::variant<EventsNotice, StopNotice, RevokedNotice> {
  using variant::variant;
  LiveNotice() : variant(EventsNotice{}) {}
};

constexpr auto describe(json::tag<LiveNotice>) {
  return json::tagged<LiveNotice>("LiveNotice", "kind", json::alternative<EventsNotice>("events"),
                                  json::alternative<StopNotice>("stop"),
                                  json::alternative<RevokedNotice>("revoked"));
}

// Sends the notice with the transaction: it goes out when, and only if, the transaction commits.
Outcome<void> notify_live(pqxx::transaction_base& tx, const LiveNotice& notice);

}  // namespace kiv::store

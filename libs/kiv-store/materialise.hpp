#pragma once
// Turns an event that enters the log into rows of the content tables, in the push's transaction,
// before its log row, from its payload as validation read it. A content store that cannot take what the
// event holds (its own refusal, or the database's for what was written: store::FailureCause::Written)
// is logged under "kiv_sync" and let go; a conversation upsert of a message that the database refuses
// for what was written refuses the event, as InvalidInput.
// A fault of the database (a lost connection, a failing trigger, a deadlock) is never let go: it comes
// back as the store error that rolls the push back.

#include <span>
#include <string>
#include <vector>

#include "kiv-store/identity.hpp"
#include "kiv-store/outcome.hpp"
#include "kiv-sync/event.hpp"
#include "kiv-sync/validate.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

inline constexpr const char* kSyncLogTarget = "kiv_sync";

// A line for the log, written once the event has its seq: "{message} event={seq} {field}={value}".
struct MaterialiseNote {
  bool warning = true;  // else info
  std::string message;
  std::string field;
  std::string value;
};

struct Materialising {
  // Exact: every store's work in a savepoint of its own, its failure logged and let go, an upsert of a
  // message's conversation that fails a refusal, each by the cause as above. Otherwise (a push's first run,
  // which goes again exactly when anything fails) any failure comes back as the store gave it.
  bool exact = false;
  std::vector<MaterialiseNote> notes;
};

// An event of a push with its payload as validation read it (the record of its entity type).
struct PushedEvent {
  const sync::NewEvent* event;
  const sync::CheckedPayload* payload;
};

Outcome<void> materialise_accepted_event(pqxx::dbtransaction& tx, const AuthSession& session,
                                         const PushedEvent& pushed, Materialising& m);

// The message events' conversations (the last title given for each kept) and then their messages, one
// statement each, by the rules of materialise_accepted_event. An exact run hands over one event at a
// time, so what it refuses or lets go is that event's.
Outcome<void> materialise_messages(pqxx::dbtransaction& tx, const AuthSession& session,
                                   std::span<const PushedEvent> events, Materialising& m);

}  // namespace kiv::store

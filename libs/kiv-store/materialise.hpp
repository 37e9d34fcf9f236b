#pragma once
// Turns an event that has just entered the log into rows of the content tables, in the push's
// transaction. Content-store failures are logged under "kiv_sync" and swallowed, each store's work
// rolled back to a savepoint of its own; only an unreadable payload, an unknown conflict choice and the
// conversation upsert of a message refuse the event. A deadlock is never swallowed: it comes back as
// the StoreError that rolls the whole push back.

#include <expected>

#include "kiv-core/error.hpp"
#include "kiv-store/error.hpp"
#include "kiv-store/identity.hpp"
#include "kiv-sync/event.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

inline constexpr const char* kSyncLogTarget = "kiv_sync";

// Success, or the refusal that ends the push (the event's log row kept without its effect).
using Materialised = std::expected<void, core::ErrorKind>;

StoreResult<Materialised> materialise_accepted_event(pqxx::dbtransaction& tx, const AuthSession& session,
                                                     const sync::SyncEvent& stored,
                                                     const sync::NewEvent& pushed);

}  // namespace kiv::store

#pragma once
// Turns an event that has just entered the log into rows of the content tables. Content-store failures
// are logged under "kiv_sync" and swallowed (the log row is already committed); only an unreadable
// payload, an unknown conflict choice and the conversation upsert of a message end the push.

#include <expected>

#include "kiv-core/error.hpp"
#include "kiv-store/identity.hpp"
#include "kiv-sync/event.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

inline constexpr const char* kSyncLogTarget = "kiv_sync";

std::expected<void, core::ErrorKind> materialise_accepted_event(pqxx::connection& conn, const AuthSession& session,
                                                                const sync::SyncEvent& stored,
                                                                const sync::NewEvent& pushed);

}  // namespace kiv::store

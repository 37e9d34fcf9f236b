#pragma once
// The indexes a long catch-up sets aside: the log's by entity and the messages' by conversation. No apply
// reads them, and once they outgrow the page cache each event's random keys land on pages of theirs that
// the cache no longer holds; built again at the end from the rows, sorted, they cost far less. While they
// are aside, the reads they served scan their table instead. Each one's definition is kept in the meta
// table (under "bulk.aside." and its name) by the transaction that drops it, so a catch-up cut short at
// any point leaves the replica whole and the indexes to be built again.

#include <array>
#include <string_view>

#include "kiv-core/error.hpp"
#include "sqlite/connection.hpp"

namespace kiv::replica {

inline constexpr std::array<std::string_view, 2> kBulkIndexes = {"events_entity_idx",
                                                                 "messages_conversation_idx"};

// Drops those that are there, their definitions kept, in one transaction; "could not set the bulk
// indexes aside".
core::Status set_bulk_indexes_aside(sqlite::Connection& db);

// Whether any of them is set aside.
core::Result<bool> bulk_indexes_aside(sqlite::Connection& db);

// Builds again those set aside, from their kept definitions, and forgets the definitions, in one
// transaction; one built meanwhile (by the schema) is left as it is. "could not build the bulk indexes
// again".
core::Status rebuild_bulk_indexes(sqlite::Connection& db);

}  // namespace kiv::replica

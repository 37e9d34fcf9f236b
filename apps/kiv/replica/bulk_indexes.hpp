#pragma once
// The indexes a long catch-up sets aside: the log's by event id and by entity, and the messages' by
// conversation. Once they outgrow the page cache each event's random keys land on pages of theirs that
// the cache no longer holds; built again at the end from the rows, sorted, they cost far less. While they
// are aside, the reads they served scan their table instead. Each one's definition is kept in the meta
// table (under "bulk.aside." and its name) by the transaction that drops it, so a catch-up cut short at
// any point leaves the replica whole and the indexes to be built again.
//
// While the event ids are unindexed the log finds a row by its seq alone (store_event_row): an event met
// again at another seq, which the index would have found, stands twice until the index is built again.
// The batch that stores it removes its rows above that seq, so that the one applied last is always the
// highest; the rebuild keeps that one of each id, as the replace would have, and removes the others.

#include <array>
#include <string_view>

#include "kiv-core/error.hpp"
#include "sqlite/connection.hpp"

namespace kiv::replica {

inline constexpr std::string_view kEventIdIndex = "events_event_id_idx";
inline constexpr std::array<std::string_view, 3> kBulkIndexes = {kEventIdIndex, "events_entity_idx",
                                                                 "messages_conversation_idx"};

// Drops those that are there, their definitions kept, in one transaction; "could not set the bulk
// indexes aside".
core::Status set_bulk_indexes_aside(sqlite::Connection& db);

// Whether any of them is set aside.
core::Result<bool> bulk_indexes_aside(sqlite::Connection& db);

// Whether the log's event ids are indexed (not set aside), read in the caller's transaction.
core::Result<bool> event_ids_indexed(sqlite::Connection& db);

// Builds again those set aside, from their kept definitions, and forgets the definitions, in one
// transaction; one built meanwhile (by the schema) is left as it is. Of an event id at several seqs only
// the highest row stays. "could not build the bulk indexes again".
core::Status rebuild_bulk_indexes(sqlite::Connection& db);

}  // namespace kiv::replica

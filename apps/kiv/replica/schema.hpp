#pragma once
// The replica's schema: its tables, indexes and the triggers that keep the row counts, each created
// only when absent, so the batch leaves an existing file's tables and rows as they are. A file that
// holds the schema carries kSchemaVersion as its user_version; a change to the batch raises it, so
// older files get the batch again.

#include <string_view>

namespace kiv::replica {

inline constexpr int kSchemaVersion = 7;

// The whole batch: the journal and foreign-key pragmas, then the tables and indexes.
std::string_view schema_sql();

}  // namespace kiv::replica

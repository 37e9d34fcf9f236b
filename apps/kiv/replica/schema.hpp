#pragma once
// The replica's schema: 15 tables and 10 indexes, each created only when absent, so the batch runs on
// every open and leaves an existing file's tables and rows as they are.

#include <string_view>

namespace kiv::replica {

// The whole batch: the journal and foreign-key pragmas, then the tables and indexes.
std::string_view schema_sql();

}  // namespace kiv::replica

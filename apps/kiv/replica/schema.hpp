#pragma once
// The replica's schema: its tables, indexes and the triggers that keep the row counts, each created
// only when absent, so the batch leaves an existing file's tables and rows as they are. A file that
// holds the schema carries kSchemaVersion as its user_version; a change to the batch raises it, so
// older files get the batch again.

#include <span>
#include <string_view>

namespace kiv::replica {

inline constexpr int kSchemaVersion = 9;

// The whole batch: the journal and foreign-key pragmas, then the tables and indexes.
std::string_view schema_sql();

// A table the batch defines otherwise than a file of an earlier schema holds it, in a way ALTER TABLE
// cannot change: where `old_form` (a query of one boolean) finds the earlier form, `set_aside` renames it
// before the batch, which makes the table anew, and `copy` moves its rows over and drops it, with the new
// table's indexes built after the rows.
struct RebuiltTable {
  std::string_view table;
  std::string_view old_form;
  std::string_view set_aside;
  std::string_view copy;
};
std::span<const RebuiltTable> rebuilt_tables();

// A column the batch's table has that a file of an earlier schema may lack: added after the batch
// where the table is without it.
struct AddedColumn {
  std::string_view table;
  std::string_view column;
  std::string_view definition;  // as ALTER TABLE ... ADD COLUMN takes it
};
std::span<const AddedColumn> added_columns();

}  // namespace kiv::replica

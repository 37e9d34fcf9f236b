#pragma once
// The replica's schema in numbered steps. A file's user_version is the last step it holds; opening it
// runs the steps above that in order, in one transaction, and marks it kSchemaVersion (a new file runs
// them all; a file of a later schema is opened as it is). A released step never changes: a change to
// the schema is a new step.

#include <span>
#include <string_view>

namespace kiv::replica {

inline constexpr int kSchemaVersion = 9;

// A column a step adds to a table.
struct AddedColumn {
  std::string_view table;
  std::string_view column;
};

struct SchemaStep {
  int version;           // the file's mark once the step ran
  std::string_view sql;  // one batch
  // Where set, the column the batch adds: a table that has it already (made by step 7 since) is left
  // as it is.
  AddedColumn adds{};
};

// In version order, the last one kSchemaVersion.
std::span<const SchemaStep> schema_steps();

}  // namespace kiv::replica

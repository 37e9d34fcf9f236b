#pragma once
// What storing an event's row of the log did.

#include <cstdint>

namespace kiv::replica {

struct StoredRow {
  std::int64_t rows = 0;  // the change in the log's rows: 1 for a new row, 0 or -1 for one that replaced
  bool held = false;      // the log held the event already, its id at its seq: nothing was written
};

}  // namespace kiv::replica

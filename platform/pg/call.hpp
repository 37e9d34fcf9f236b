#pragma once
// Statements for one round trip, sent by the caller itself (pg::Executor::run_here).

#include <optional>
#include <string>
#include <vector>

namespace kiv::pg {

// Statements sent together in one round trip, each a text of its own, the last one's rows the result;
// `prepared` names a statement they EXECUTE, prepared on the connection before its first use there.
struct Call {
  struct Prepared {
    std::string name;
    std::string sql;
  };
  std::optional<Prepared> prepared;
  std::vector<std::string> statements;
};

}  // namespace kiv::pg

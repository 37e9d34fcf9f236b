#include "pg/transaction.hpp"

#include <chrono>
#include <pqxx/pqxx>
#include <thread>

namespace kiv::pg {

bool is_transaction_rollback(const Error& e) {
  return e.sqlstate.starts_with("40");
}

namespace detail {

namespace {

// The work's own error is the one to report; a connection that broke meanwhile fails the next use.
void abort_quietly(pqxx::dbtransaction& tx) {
  try {
    tx.abort();
  } catch (...) {
  }
}

}  // namespace

std::optional<Error> transaction_loop(pqxx::connection& conn, int attempts,
                                      const std::function<Step(pqxx::dbtransaction&)>& attempt) {
  for (int n = 1;; ++n) {
    try {
      pqxx::work tx(conn);
      Step step = attempt(tx);
      if (step == Step::Commit) {
        tx.commit();
        return std::nullopt;
      }
      abort_quietly(tx);
      if (step == Step::Rollback || n >= attempts) return std::nullopt;
    } catch (...) {
      auto error = current_exception_error();
      if (!is_transaction_rollback(error) || n >= attempts) return error;
    }
    // Another transaction won the race; give it a moment to finish before going again.
    std::this_thread::sleep_for(std::chrono::milliseconds(n));
  }
}

}  // namespace detail

}  // namespace kiv::pg

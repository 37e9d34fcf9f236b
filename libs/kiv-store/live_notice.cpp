/*
 * Turns a notice into JSON and passes it to pg_notify, which, unlike the NOTIFY command, takes
 * channel and payload as bound parameters.
 */
#include "kiv-store/live_notice.hpp"

#include <pqxx/pqxx>

#include "kiv-store/pg_values.hpp"

namespace kiv::store {

Outcome<void> notify_live(pqxx::transaction_base& tx, const LiveNotice& notice) {
  return catch_database_errors([&]() -> Outcome<void> {
    static const std::string sql = "SELECT pg_notify($1, $2)";
    exec_prepared_statement(tx, "kiv_notify_live", sql, kLiveNoticeChannel, json::to_text(notice));
    return {};
  });
}

}  // namespace kiv::store

#pragma once
// Parameter and column forms shared by the content stores (file, memory, conflict); pulls in libpqxx.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <pqxx/pqxx>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/uuid.hpp"
#include "pg/call.hpp"

namespace kiv::store {

inline std::optional<std::string> optional_uuid_param(const std::optional<core::Uuid>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

// A double precision[] parameter: "{a,b,...}" with every number in its shortest exact form.
std::string double_array_param(const std::vector<double>& values);

// Runs a statement of the hot paths as a prepared statement of the connection, so the server plans it
// once per connection rather than on every call. `name` is fixed for `sql`.
template <class... Args>
pqxx::result exec_prepared_statement(pqxx::transaction_base& tx, const std::string& name,
                                     const std::string& sql, Args&&... args) {
  tx.conn().prepare(name, sql);  // a declaration only; registered with the server on first use
  return tx.exec_prepared(name, std::forward<Args>(args)...);
}

// When the commit of a statement that runs by itself reports back: once its record is on the disk
// (the server's setting), or at once, a crash of the server losing it. Only for writes that can be lost
// without harm, being made again by the next call.
enum class CommitWait { Disk, None };

// A statement of the hot paths that runs by itself, sent by its caller (pg::Executor::run_here), with
// the plan the server keeps for it (see exec_prepared_statement), never planned anew: the server plans
// a statement afresh for each call while a plan for the given values looks cheaper than its kept one,
// and for a large statement that planning costs more than the run. For statements whose best plan
// does not depend on the values. `literals` are the arguments in order, each an SQL literal (below) or
// a number. The settings end with the one implicit transaction of the round trip.
pg::Call generic_call(const std::string& name, const std::string& sql,
                      std::initializer_list<std::string> literals, CommitWait wait = CommitWait::Disk);

// SQL literals made without a connection: bytes as a bytea in hex, and a text (quotes and backslashes
// escaped, read the same whatever standard_conforming_strings says).
std::string bytea_literal(std::span<const std::uint8_t> bytes);
std::string text_literal(std::string_view text);

// The one row a statement must return; throws "{what} returned no row" when there is none (a Database
// error in the stores).
pqxx::row exactly_one(const pqxx::result& rows, std::string_view what);

// The spaces of the centre's transaction-scoped advisory locks, one per kind of thing locked.
namespace lock_space {
inline constexpr int kFile = 101;
inline constexpr int kMemoryKey = 102;
inline constexpr int kMemoryId = 103;
inline constexpr int kDevicePush = 104;
inline constexpr int kConversation = 105;
inline constexpr int kOwnerContent = 106;  // an owner's files and memories, for a push that writes any
inline constexpr int kOwnerLog = 107;  // an owner's log, held by a push from its first event to its commit
inline constexpr int kDeviceChallenges = 108;  // a device's open login challenges, while one is issued
}  // namespace lock_space

// A transaction-scoped advisory lock on (space, hash of text): serialises writers of one entity also
// before its row exists.
void lock_entity(pqxx::transaction_base& tx, int space, const std::string& text);

}  // namespace kiv::store

#pragma once
// The replica file kiv.sqlite: opening a connection, the meta table, the sync cursor and the default
// conversation. Every unit of work (a request, a sync step, a command) opens its own connection and
// drops it at the end.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "sqlite/connection.hpp"

namespace kiv::replica {

// The keys of the meta table.
namespace meta_key {
inline constexpr std::string_view kHlc = "hlc";
inline constexpr std::string_view kCursor = "cursor";
inline constexpr std::string_view kDefaultConversation = "default_conversation";
inline constexpr std::string_view kVoiceSettings = "voice.settings";
inline constexpr std::string_view kStop = "control.stop";  // the centre's emergency stop as last learnt
}  // namespace meta_key

inline constexpr std::string_view kDbFileName = "kiv.sqlite";

// The replica file in a home directory.
std::filesystem::path db_path(const std::filesystem::path& home);

// Opens (creating when missing) the replica by its absolute path: read-write, URI names allowed,
// no per-connection mutex, extended result codes, a 5000 ms wait for other connections' locks; runs
// the schema steps the file does not hold yet (replica/schema.hpp); writes cursor "0" when the key is
// absent.
// Failures: "could not open local database {path}", "could not initialise the local database schema",
// or the error of writing the cursor.
core::Result<sqlite::Connection> open_local_db(const std::filesystem::path& path);

// Never fails: a missing row and any database error both give none.
std::optional<std::string> get_meta(sqlite::Connection& db, std::string_view key);

// Inserts or replaces the value; "could not save meta key {key}".
core::Status set_meta(sqlite::Connection& db, std::string_view key, std::string_view value);

// Writes the value only when the key has none yet; "could not save meta key {key}".
core::Status set_meta_if_absent(sqlite::Connection& db, std::string_view key, std::string_view value);

// The cursor, 0 when unset. A row that cannot be read, or a stored text that is not a decimal i64,
// fails with "could not read the sync cursor".
core::Result<std::int64_t> load_cursor(sqlite::Connection& db);
core::Status save_cursor(sqlite::Connection& db, std::int64_t seq);

// The stored default conversation, created with a fresh id on first use (only the meta key).
// A stored text that is not a UUID: "saved default conversation is invalid".
core::Result<core::Uuid> load_default_conversation(sqlite::Connection& db);

}  // namespace kiv::replica

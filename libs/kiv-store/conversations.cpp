/*
 * Writes conversations, messages and file chunks through the caller's transaction, without
 * committing. Conversations and messages go in batches, each batch as one multi-row statement
 * whose numbered placeholders are generated to match a flat list of values. Ownership is checked
 * inside the SQL, so rows that belong to another user are passed over or not found. Conversations
 * must be upserted before their messages, since a message without its conversation is skipped
 * silently.
 */
#include "kiv-store/conversations.hpp"

#include <fmt/format.h>

#include <pqxx/pqxx>

#include "json/writer.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-store/columns.hpp"

namespace kiv::store {
namespace {

constexpr const char* kArchive =
    "UPDATE conversations SET archived_at = COALESCE(archived_at, now()), updated_at = now() "
    "WHERE id = $1 AND user_id = $2";
constexpr const char* kUnarchive =
    "UPDATE conversations SET archived_at = NULL, updated_at = now() WHERE id = $1 AND user_id = $2";

// The owner is known only through the files row, hence the join; another user's version gives no
// row and looks the same as a missing one.
constexpr const char* kFindVersion =
    "SELECT v.id, v.chunk_count, v.content_hash, v.size_bytes FROM file_versions v JOIN files f ON f.id = "
    "v.file_id "
    "WHERE f.user_id = $1 AND v.file_id = $2 AND v.version = $3 LIMIT 1";
constexpr const char* kUpsertChunk =
    "INSERT INTO file_chunks (file_version_id, chunk_index, data) VALUES ($1,$2,$3) "
    "ON CONFLICT (file_version_id, chunk_index) DO UPDATE SET data = EXCLUDED.data";

// The message's metadata: exactly {"agent_id": the agent or null}.
std::string message_metadata(const MessageInsert& m) {
  json::Value metadata = json::Value::object();
  metadata["agent_id"] = m.agent_id ? json::Value(*m.agent_id) : json::Value(nullptr);
  return json::to_text(metadata);
}

// "($1, $2, ...), ($n+1, ...)": `rows` groups of `columns` placeholders, each cast as `casts` says.
std::string placeholders(std::size_t rows, std::span<const std::string_view> casts) {
  std::string out;
  std::size_t n = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    out += r == 0 ? "(" : ", (";
    for (std::size_t c = 0; c < casts.size(); ++c) {
      if (c > 0) out += ", ";
      fmt::format_to(std::back_inserter(out), "${}{}", ++n, casts[c]);
    }
    out += ')';
  }
  return out;
}

}  // namespace

Outcome<void> upsert_conversations(pqxx::transaction_base& tx, const core::Uuid& user_id,
                                   const core::Uuid& device_id,
                                   std::span<const ConversationUpsert> conversations) {
  // An empty batch would leave VALUES with nothing after it, which is a syntax error, so it ends
  // here as a success.
  if (conversations.empty()) return {};
  static constexpr std::string_view kCasts[] = {"::uuid", "::uuid", "::text", "::uuid"};
  return catch_database_errors([&]() -> Outcome<void> {
    // The ids must be distinct because PostgreSQL refuses an ON CONFLICT DO UPDATE that would
    // touch the same row twice in one statement. The creating device is written on insert only; a
    // later upsert from another device leaves it as it was.
    auto sql = fmt::format(
        "INSERT INTO conversations (id, user_id, title, created_by_device_id) VALUES {} "
        "ON CONFLICT (id) DO UPDATE SET title = COALESCE(EXCLUDED.title, conversations.title), updated_at = "
        "now() "
        "WHERE conversations.user_id = EXCLUDED.user_id",
        placeholders(conversations.size(), kCasts));
    // Optional strings, so that a missing title is sent as NULL and COALESCE keeps the stored one.
    // Four values per conversation must follow the order of kCasts; PostgreSQL's limit of 65535
    // parameters per statement allows 16383 conversations in a batch.
    std::vector<std::optional<std::string>> values;
    values.reserve(conversations.size() * 4);
    const auto user = uuid_param(user_id);
    const auto device = uuid_param(device_id);
    for (const auto& c : conversations) {
      values.emplace_back(uuid_param(c.id));
      values.emplace_back(user);
      values.emplace_back(c.title);
      values.emplace_back(device);
    }
    tx.exec_params(sql, pqxx::prepare::make_dynamic_params(values));
    return {};
  });
}

Outcome<void> insert_messages(pqxx::transaction_base& tx, std::span<const MessageInsert> messages) {
  if (messages.empty()) return {};
  // One cast per column, in the order of the v(...) list and of the pushes below. Every value is
  // sent as text, and in a VALUES list inside a sub-select the parameters do not take their types
  // from the target columns.
  static constexpr std::string_view kCasts[] = {"::uuid", "::uuid",  "::uuid",   "::uuid",   "::text",
                                                "::text", "::jsonb", "::bigint", "::integer"};
  return catch_database_errors([&]() -> Outcome<void> {
    // EXISTS drops the messages whose conversation is missing or belongs to another user, while
    // the rest of the batch is still inserted. DO NOTHING makes a repeated message harmless: the
    // first stored content stays.
    auto sql = fmt::format(
        "INSERT INTO messages (id, conversation_id, user_id, device_id, role, content, metadata, "
        "hlc_wall_ms, "
        "hlc_counter) SELECT v.* FROM (VALUES {}) AS v(id, conversation_id, user_id, device_id, role, "
        "content, "
        "metadata, hlc_wall_ms, hlc_counter) "
        "WHERE EXISTS (SELECT 1 FROM conversations c WHERE c.id = v.conversation_id AND c.user_id = "
        "v.user_id) "
        "ON CONFLICT (id) DO NOTHING",
        placeholders(messages.size(), kCasts));
    std::vector<std::string> values;
    // Nine values per message, so the limit of 65535 parameters allows 7281 messages in one call.
    values.reserve(messages.size() * 9);
    for (const auto& m : messages) {
      values.push_back(uuid_param(m.id));
      values.push_back(uuid_param(m.conversation_id));
      values.push_back(uuid_param(m.user_id));
      values.push_back(uuid_param(m.device_id));
      values.push_back(m.role);
      values.push_back(m.content);
      values.push_back(message_metadata(m));
      values.push_back(std::to_string(m.hlc_wall_ms));
      // The column is a signed 32-bit integer, so the unsigned counter is sent as the signed
      // number with the same bits: 5 stays 5, and 4294967295 goes as -1. A reader has to convert
      // it back.
      values.push_back(std::to_string(static_cast<std::int32_t>(m.hlc_counter)));
    }
    tx.exec_params(sql, pqxx::prepare::make_dynamic_params(values));
    return {};
  });
}

Outcome<void> set_conversation_archived(pqxx::transaction_base& tx, const core::Uuid& conversation_id,
                                        const core::Uuid& user_id, bool archived) {
  return catch_database_errors([&]() -> Outcome<void> {
    tx.exec_params(archived ? kArchive : kUnarchive, uuid_param(conversation_id), uuid_param(user_id));
    return {};
  });
}

Outcome<void> store_file_chunk(pqxx::transaction_base& tx, const core::Uuid& user_id,
                               const core::Uuid& file_id, std::int32_t version, std::int32_t chunk_index,
                               std::string_view data_base64) {
  // The checks run from the version to the index to the data, so nothing is decoded for a chunk
  // that has no place, and each refusal comes before the write.
  return catch_database_errors([&]() -> Outcome<void> {
    auto rows = tx.exec_params(kFindVersion, uuid_param(user_id), uuid_param(file_id), version);
    if (rows.empty())
      return std::unexpected(Failure(
          core::ErrorKind::not_found(fmt::format("file {} version {}", file_id.to_string(), version))));
    auto version_id = read_uuid(rows[0][0]);
    auto chunk_count = rows[0][1].as<std::int32_t>();
    // The upper bound is exclusive: with a chunk count of 3 the indexes 0, 1 and 2 pass, and 3 is
    // refused as "chunk index 3 outside 0..3".
    if (chunk_index < 0 || chunk_index >= chunk_count)
      return std::unexpected(Failure(core::ErrorKind::invalid_input(
          fmt::format("chunk index {} outside 0..{}", chunk_index, chunk_count))));
    auto bytes = core::decode_base64_strict(data_base64);
    if (!bytes)
      return std::unexpected(
          Failure(core::ErrorKind::invalid_input(fmt::format("invalid chunk base64: {}", bytes.error()))));
    tx.exec_params(kUpsertChunk, uuid_param(version_id), chunk_index, bytes_param(*bytes));
    return {};
  });
}

}  // namespace kiv::store

#include "replica/voice.hpp"

#include "replica/errors.hpp"
#include "replica/rows.hpp"

namespace kiv::replica {

core::Status save_voice_transcript(sqlite::Connection& db, const api::VoiceTranscript& transcript) {
  std::optional<std::string> conversation_id;
  if (transcript.conversation_id) conversation_id = transcript.conversation_id->to_string();
  auto done = db.execute(
      "INSERT INTO voice_transcripts (id, speaker, text, conversation_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
      transcript.id.to_string(), json::enum_text(transcript.speaker), transcript.text, conversation_id,
      time_text(transcript.created_at));
  if (!done) return core::fail(db_error("could not save voice transcript", done.error()));
  return {};
}

sqlite::Result<api::VoiceTranscript> voice_transcript_from_row(const sqlite::Statement& row) {
  api::VoiceTranscript out;
  auto id = row_uuid(row, 0);
  if (!id) return std::unexpected(std::move(id.error()));
  out.id = *id;
  auto speaker_text = row.column_text(1);
  if (!speaker_text) return std::unexpected(std::move(speaker_text.error()));
  auto speaker = json::enum_parse<api::TranscriptSpeaker>(*speaker_text);
  if (!speaker)
    return std::unexpected(sqlite::Error::conversion_failure(1, sqlite::StorageClass::Text,
                                                             "unknown voice speaker: " + *speaker_text));
  out.speaker = *speaker;
  auto text = row.column_text(2);
  if (!text) return std::unexpected(std::move(text.error()));
  out.text = std::move(*text);
  auto conversation_id = row_opt_uuid(row, 3);
  if (!conversation_id) return std::unexpected(std::move(conversation_id.error()));
  out.conversation_id = *conversation_id;
  auto created_text = row.column_text(4);
  if (!created_text) return std::unexpected(std::move(created_text.error()));
  auto created = core::parse_rfc3339(*created_text);
  if (!created) return std::unexpected(sqlite::Error::conversion_failure(4, sqlite::StorageClass::Text, created.error()));
  out.created_at = *created;
  return out;
}

}  // namespace kiv::replica

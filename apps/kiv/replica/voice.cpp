/*
 * Stores voice transcripts as rows and turns rows back into transcripts; both directions list the
 * same five columns in the same order.
 */
#include "replica/voice.hpp"

#include "replica/read_rows.hpp"
#include "replica/rows.hpp"

namespace kiv::replica {

core::Status save_voice_transcript(sqlite::Connection& db, const api::VoiceTranscript& transcript) {
  // The arguments after the SQL follow ?1 to ?5, so a new column needs its placeholder and its
  // argument in matching places.
  return run_statement(
      db, "could not save voice transcript",
      "INSERT INTO voice_transcripts (id, speaker, text, conversation_id, created_at) VALUES (?1, ?2, ?3, "
      "?4, ?5)",
      transcript.id.to_string(), json::enum_text(transcript.speaker), transcript.text,
      opt_id_text(transcript.conversation_id), time_text(transcript.created_at));
}

sqlite::Result<api::VoiceTranscript> voice_transcript_from_row(const sqlite::Statement& row) {
  api::VoiceTranscript out;
  // The fields stand in the order the query must select their columns.
  return read_columns(row, out, out.id, out.speaker, out.text, out.conversation_id, out.created_at);
}

}  // namespace kiv::replica

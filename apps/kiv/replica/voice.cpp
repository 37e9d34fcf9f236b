#include "replica/voice.hpp"

#include "replica/errors.hpp"
#include "replica/read_rows.hpp"
#include "replica/rows.hpp"

namespace kiv::replica {

core::Status save_voice_transcript(sqlite::Connection& db, const api::VoiceTranscript& transcript) {
  return run_statement(
      db, "could not save voice transcript",
      "INSERT INTO voice_transcripts (id, speaker, text, conversation_id, created_at) VALUES (?1, ?2, ?3, "
      "?4, ?5)",
      transcript.id.to_string(), json::enum_text(transcript.speaker), transcript.text,
      opt_id_text(transcript.conversation_id), time_text(transcript.created_at));
}

sqlite::Result<api::VoiceTranscript> voice_transcript_from_row(const sqlite::Statement& row) {
  api::VoiceTranscript out;
  RowReader r(row);
  r(0, out.id);
  r.parsed(1, out.speaker, [](const std::string& text) -> std::expected<api::TranscriptSpeaker, std::string> {
    if (auto speaker = json::enum_parse<api::TranscriptSpeaker>(text)) return *speaker;
    return std::unexpected("unknown voice speaker: " + text);
  });
  r(2, out.text)(3, out.conversation_id).strict_time(4, out.created_at);
  return r.result(std::move(out));
}

}  // namespace kiv::replica

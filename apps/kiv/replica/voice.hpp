#pragma once
// Voice transcripts: text only, one row per utterance, never any audio; kept on this device only.

#include "kiv-api/voice.hpp"
#include "kiv-core/error.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/statement.hpp"

namespace kiv::replica {

// One plain insert; an id already stored fails. "could not save voice transcript".
core::Status save_voice_transcript(sqlite::Connection& db, const api::VoiceTranscript& transcript);

// Columns id, speaker, text, conversation_id, created_at. A speaker other than "user" or "assistant"
// fails with "unknown voice speaker: {}"; a created_at that is not RFC 3339 fails too.
sqlite::Result<api::VoiceTranscript> voice_transcript_from_row(const sqlite::Statement& row);

}  // namespace kiv::replica

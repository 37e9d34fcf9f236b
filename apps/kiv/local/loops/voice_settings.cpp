/*
 * Keeps the voice settings as one JSON text in the replica's metadata and reads saved transcripts
 * from their own table. Loading and saving both go through the same validation, so a text that was
 * stored by other means is checked again before it is used.
 */
#include "local/loops/voice_settings.hpp"

#include "kiv-core/text.hpp"
#include "replica/db.hpp"
#include "replica/read_rows.hpp"
#include "replica/voice.hpp"

namespace kiv::local {

core::Status validate_voice_settings(const api::VoiceSettings& settings) {
  auto invalid = [](std::string message) {
    return core::fail(core::ErrorKind::invalid_input(std::move(message)));
  };
  // Only measured: stored values keep the white space they were given.
  auto wake = core::count_chars(core::trim_white_space(settings.wake_phrase));
  if (wake < 1 || wake > 32) return invalid("wake phrase must be 1-32 characters");
  // White space around the voice counts, unlike for the wake phrase: 64 letters and a trailing
  // space make 65 and are refused, while a 32-letter wake phrase with that space passes.
  if (core::is_blank(settings.voice) || core::count_chars(settings.voice) > 64) {
    return invalid("voice must be 1-64 characters");
  }
  // Both ends are allowed: 50 and 200 pass, 49 and 201 do not.
  if (settings.speaking_rate < 50 || settings.speaking_rate > 200) {
    return invalid("speaking rate must be between 50 and 200");
  }
  return {};
}

core::Result<api::VoiceSettings> load_voice_settings(sqlite::Connection& db) {
  auto text = replica::get_meta(db, replica::meta_key::kVoiceSettings);
  // The defaults leave here without going through the validation below.
  if (!text) return api::VoiceSettings{};
  auto settings = json::from_text<api::VoiceSettings>(*text);
  if (!settings) {
    return core::fail(core::Error(settings.error().text()).context("could not read saved voice settings"));
  }
  // Saved settings that break a rule are a fault of the replica, not a refusal: the text without its kind.
  if (auto valid = validate_voice_settings(*settings); !valid)
    return core::fail(core::Error(valid.error().joined()));
  return std::move(*settings);
}

core::Status save_voice_settings(sqlite::Connection& db, const api::VoiceSettings& settings) {
  // A refusal returns before the metadata is written, so the settings saved earlier stay.
  if (auto valid = validate_voice_settings(settings); !valid) return valid;
  return replica::set_meta(db, replica::meta_key::kVoiceSettings, json::to_text(settings));
}

core::Result<std::vector<api::VoiceTranscript>> list_voice_transcripts(sqlite::Connection& db,
                                                                       std::size_t limit) {
  constexpr std::string_view kContext = "could not read voice transcripts";
  // Transcripts with an equal created_at have no fixed order among themselves.
  auto stmt = db.prepare(
      "SELECT id, speaker, text, conversation_id, created_at FROM voice_transcripts "
      "ORDER BY created_at DESC LIMIT ?1");
  if (!stmt) return core::fail(replica::db_error(std::string(kContext), stmt.error()));
  if (auto bound = stmt->bind_all(static_cast<std::int64_t>(limit)); !bound) {
    return core::fail(replica::db_error(std::string(kContext), bound.error()));
  }
  return replica::read_rows<api::VoiceTranscript>(*stmt, kContext, replica::voice_transcript_from_row);
}

}  // namespace kiv::local

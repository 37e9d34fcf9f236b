// GET and POST /v1/voice/transcripts: what was said, kept as text only; a user's words are also
// offered to the control-phrase parser and obeyed when they are a command.

#include <algorithm>

#include "kiv-control/parser.hpp"
#include "kiv-core/text.hpp"
#include "kiv-core/uuid.hpp"
#include "local/loops/ui_command.hpp"
#include "local/loops/voice_settings.hpp"
#include "local/routes/handlers.hpp"
#include "log/log.hpp"
#include "replica/voice.hpp"

namespace kiv::local {

namespace {

constexpr std::uint64_t kMaxTranscriptList = 500;

// The trimmed text, or the refusal of an empty or too long one (400, also for the length).
Reply<std::string> transcript_text(std::string_view given) {
  auto text = core::trim_white_space(given);
  if (text.empty()) {
    return std::unexpected(LocalApiError::bad_request(
        core::ErrorKind::invalid_input("voice transcript text must not be empty").display()));
  }
  if (core::count_chars(text) > api::kMaxTranscriptChars) {
    return std::unexpected(LocalApiError::bad_request(
        core::ErrorKind::payload_too_large(
            fmt::format("voice transcript exceeds {} characters", api::kMaxTranscriptChars))
            .display()));
  }
  return std::string(text);
}

}  // namespace

Answer show_transcripts(LocalState state, api::ListQuery query) {
  co_return respond(co_await on_replica(state, [&](sqlite::Connection& db) {
    return list_voice_transcripts(db, std::min(query.limit, kMaxTranscriptList));
  }));
}

Answer record_transcript(LocalState state, api::VoiceTranscriptRequest body) {
  auto text = transcript_text(body.text);
  if (!text) co_return text.error().into_response();
  api::VoiceTranscript transcript{core::new_id(), body.speaker, std::move(*text), core::now_utc(),
                                  body.conversation};
  auto saved = co_await on_replica_write(
      state, [&](sqlite::Connection& db) { return replica::save_voice_transcript(db, transcript); });
  if (!saved) co_return failure(saved.error());
  if (body.speaker == api::TranscriptSpeaker::User) {
    // Words that are no command are only kept; a command's own outcome is not part of the reply, and a
    // failed one is logged with the text it would have been answered with.
    if (auto intent = control::parse_control_command(body.text)) {
      auto done = co_await run_ui_command(state, std::move(*intent));
      if (!done) {
        log::get("kiv::local")
            ->warn("voice transcript command failed error={}",
                   LocalApiError::from_error(done.error()).message);
      }
    }
  }
  co_return json_reply(transcript);
}

}  // namespace kiv::local

// GET and POST /v1/voice/transcripts: what was said, kept as text only; a user's words are also
// offered to the control-phrase parser and obeyed when they are a command.

#include <algorithm>

#include "kiv-control/parser.hpp"
#include "kiv-core/text.hpp"
#include "kiv-core/uuid.hpp"
#include "local/handlers.hpp"
#include "local/ui_command.hpp"
#include "local/voice_settings.hpp"
#include "log/log.hpp"
#include "replica/db.hpp"
#include "replica/voice.hpp"

namespace kiv::local {

namespace {

constexpr std::uint64_t kMaxTranscriptList = 500;

Reply<api::VoiceTranscript> save_transcript(const LocalState& state,
                                            const api::VoiceTranscriptRequest& body) {
  auto text = core::trim_white_space(body.text);
  if (text.empty()) {
    return std::unexpected(LocalApiError::bad_request(
        core::ErrorKind::invalid_input("voice transcript text must not be empty").display()));
  }
  if (core::count_chars(text) > api::kMaxTranscriptChars) {
    // Refused with 400 like the other texts, not 413.
    return std::unexpected(LocalApiError::bad_request(
        core::ErrorKind::payload_too_large(
            fmt::format("voice transcript exceeds {} characters", api::kMaxTranscriptChars))
            .display()));
  }
  api::VoiceTranscript transcript{core::new_id(), body.speaker, std::string(text), core::now_utc(),
                                  body.conversation};
  auto db = replica::open_local_db(replica::db_path(state.home));
  if (!db) return std::unexpected(LocalApiError::from_error_chain(db.error()));
  if (auto saved = replica::save_voice_transcript(*db, transcript); !saved) {
    return std::unexpected(LocalApiError::from_error_chain(saved.error()));
  }
  return transcript;
}

}  // namespace

Answer get_voice_transcripts(LocalState state, api::ListQuery query) {
  auto db = replica::open_local_db(replica::db_path(state.home));
  if (!db) co_return LocalApiError::from_error_chain(db.error()).into_response();
  co_return respond(from_result(list_voice_transcripts(*db, std::min(query.limit, kMaxTranscriptList))));
}

Answer post_voice_transcripts(LocalState state, api::VoiceTranscriptRequest body) {
  auto saved = save_transcript(state, body);
  if (!saved) co_return saved.error().into_response();
  if (body.speaker == api::TranscriptSpeaker::User) {
    // Words that are no command are only kept; a command's own outcome is not part of the reply.
    if (auto intent = control::parse_control_command(body.text)) {
      auto done = co_await run_ui_command(state, std::move(*intent));
      if (!done)
        log::get("kiv::local")->warn("voice transcript command failed error={}", done.error().message);
    }
  }
  co_return json_reply(*saved);
}

}  // namespace kiv::local

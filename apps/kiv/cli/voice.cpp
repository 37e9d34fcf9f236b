// kiv voice: the local service's voice state, its toggle, a voice session and the saved transcripts.

#include "kiv-api/voice.hpp"

#include <variant>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/voice_text.hpp"

namespace kiv::cli {

namespace {

using Awaited = boost::asio::awaitable<core::Status>;

Awaited run_voice(const voice::Status&) {
  return print_local<api::VoiceSnapshot>("GET", "/v1/voice", voice_state_panel);
}

// The panel is drawn from the snapshot that the POST itself returns, so no second GET is needed to
// show the state.
Awaited run_voice(const voice::Toggle&) {
  return print_local<api::VoiceSnapshot>("POST", "/v1/voice/toggle", voice_state_panel);
}

Awaited run_voice(const voice::Session&) {
  return print_local<api::VoiceSessionStatus>("POST", "/v1/voice/session", voice_session_panel);
}

// The limit travels in the query string, since this GET sends no body.
Awaited run_voice(const voice::History& history) {
  return print_local<std::vector<api::VoiceTranscript>>(
      "GET", add_query_param("/v1/voice/transcripts", "limit", history.limit), voice_transcripts_text);
}

}  // namespace

// The visit picks the run_voice overload by the type of the chosen action, so a new alternative
// without an overload does not compile. The overloads are plain functions that hand back the
// awaitable of print_local.
boost::asio::awaitable<core::Status> run_command(const Voice& command, const Cli&) {
  return std::visit([](const auto& action) { return run_voice(action); }, command.command);
}

}  // namespace kiv::cli

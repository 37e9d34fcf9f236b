// kiv voice: the local service's voice state, its toggle, a voice session and the saved transcripts.

#include "kiv-api/voice.hpp"

#include <variant>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/voice_text.hpp"

namespace kiv::cli {

namespace {

using Awaited = boost::asio::awaitable<core::Status>;

// Nothing is printed when the call fails. Both strings are taken by value because the callers
// return the awaitable before it runs, so references to their temporaries would dangle.
Awaited show_snapshot(std::string method, std::string path) {
  auto snapshot = co_await local_call<api::VoiceSnapshot>(std::move(method), std::move(path));
  if (!snapshot) co_return core::fail(std::move(snapshot.error()));
  print_voice_state(*snapshot);
  co_return core::Status{};
}

Awaited run_voice(const voice::Status&) {
  return show_snapshot("GET", "/v1/voice");
}

// The toggle's answer is itself a snapshot, so the resulting state is shown without a second
// request.
Awaited run_voice(const voice::Toggle&) {
  return show_snapshot("POST", "/v1/voice/toggle");
}

Awaited run_voice(const voice::Session&) {
  return print_local<api::VoiceSessionStatus>("POST", "/v1/voice/session", voice_session_panel);
}

Awaited run_voice(const voice::History& history) {
  return print_local<std::vector<api::VoiceTranscript>>(
      "GET", add_query_param("/v1/voice/transcripts", "limit", history.limit), voice_transcripts_text);
}

}  // namespace

// The variant's held type selects the run_voice overload; an alternative without a matching
// overload fails to compile.
boost::asio::awaitable<core::Status> run_command(const Voice& command, const Cli&) {
  return std::visit([](const auto& action) { return run_voice(action); }, command.command);
}

}  // namespace kiv::cli

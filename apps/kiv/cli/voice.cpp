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

Awaited show_snapshot(const local_client::Client& client, std::string method, std::string path) {
  auto snapshot = co_await local_json<api::VoiceSnapshot>(client, std::move(method), std::move(path));
  if (!snapshot) co_return core::fail(std::move(snapshot.error()));
  print_voice_state(*snapshot);
  co_return core::Status{};
}

Awaited run_voice(const local_client::Client& client, const voice::Status&) {
  return show_snapshot(client, "GET", "/v1/voice");
}

Awaited run_voice(const local_client::Client& client, const voice::Toggle&) {
  return show_snapshot(client, "POST", "/v1/voice/toggle");
}

Awaited run_voice(const local_client::Client& client, const voice::Session&) {
  auto session = co_await local_json<api::VoiceSessionStatus>(client, "POST", "/v1/voice/session");
  if (!session) co_return core::fail(std::move(session.error()));
  write_out(voice_session_panel(*session));
  co_return core::Status{};
}

Awaited run_voice(const local_client::Client& client, const voice::History& history) {
  auto transcripts = co_await local_json<std::vector<api::VoiceTranscript>>(
      client, "GET", add_query_param("/v1/voice/transcripts", "limit", history.limit));
  if (!transcripts) co_return core::fail(std::move(transcripts.error()));
  write_out(voice_transcripts_text(*transcripts));
  co_return core::Status{};
}

}  // namespace

boost::asio::awaitable<core::Status> run_command(const Voice& command, const Cli&) {
  auto client = local_service_client();
  if (!client) co_return core::fail(std::move(client.error()));
  co_return co_await std::visit([&](const auto& action) { return run_voice(*client, action); },
                                command.command);
}

}  // namespace kiv::cli

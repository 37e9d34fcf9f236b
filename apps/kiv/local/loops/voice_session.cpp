/*
 * Turns the saved login into a voice grant kept in the shared runtime state, through early exits
 * that all answer with the same default status.
 */
#include "local/loops/voice_session.hpp"

#include "kiv-home/session.hpp"
#include "local/loops/voice.hpp"
#include "log/log.hpp"

namespace kiv::local {

boost::asio::awaitable<api::VoiceSessionStatus> request_voice_session(LocalState state) {
  const api::VoiceSessionStatus unavailable;
  auto session = state.files->session();
  // The read can fail or find no login, so both layers are checked before **session is used.
  if (!session || !*session || home::is_expired(**session, core::now_utc())) co_return unavailable;

  auto log = log::get("kiv::local");
  auto client = state.centre_at((*session)->server);
  if (!client) {
    log->warn("invalid centre URL for voice session error={}", client.error().joined());
    co_return unavailable;
  }
  auto grant = co_await (*client)->voice_session((*session)->token);
  if (!grant) {
    log->warn("voice session request failed error={}", grant.error().joined());
    co_return unavailable;
  }
  // Judged first, because the next line moves the grant away.
  auto answer = session_status(*grant, core::now_utc());
  state.set_voice_session(std::move(*grant));
  co_return answer;
}

}  // namespace kiv::local

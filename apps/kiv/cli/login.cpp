// kiv login, and the challenge exchange that enrolment runs too.

#include <fmt/format.h>

#include "cli/centre_session.hpp"
#include "cli/commands.hpp"
#include "cli/device_key.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-home/home_dir.hpp"
#include "kiv-home/session.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Result<LoginGrant>> cmd_login(const centre_client::CentreClient& centre,
                                                           const identity::SigningKey& key,
                                                           core::Uuid device_id) {
  auto challenge = co_await centre_client::request_challenge(centre, device_id);
  if (!challenge) co_return core::fail(std::move(challenge.error()));
  auto bytes = core::decode_base64(challenge->challenge);
  if (!bytes) co_return core::fail(core::Error(bytes.error()).context("server sent an invalid challenge"));
  const auto signature = identity::sign_challenge(key, device_id, *bytes);

  sync::VerifyRequest verify;
  verify.challenge_id = challenge->challenge_id;
  verify.signature = core::encode_base64(
      std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
  auto session = co_await centre_client::verify_challenge(centre, std::move(verify));
  if (!session) co_return core::fail(std::move(session.error()));
  co_return LoginGrant{std::move(session->session_token), session->expires_at,
                       std::move(session->user.display_name)};
}

// Home, device key, enrolment and centre address are all settled before the first request, so a
// device that is not enrolled fails without contacting the centre.
boost::asio::awaitable<core::Status> run_command(const Login&, const Cli& cli) {
  auto home = home::home_dir();
  if (!home) co_return core::fail(std::move(home.error()));
  auto secret = load_device_secret(*home);
  if (!secret) co_return core::fail(std::move(secret.error()));
  auto device_id = home::require_enrolled(secret->identity);
  if (!device_id) co_return core::fail(std::move(device_id.error()));
  auto centre = resolve_server_url(cli.server, *home);
  if (!centre) co_return core::fail(std::move(centre.error()));

  auto grant = co_await cmd_login(*centre, secret->key, *device_id);
  if (!grant) co_return core::fail(std::move(grant.error()));
  // Only the token is moved out of the grant; the expiry and the user name are copied because the
  // message below still reads them.
  home::Session session{centre->base, std::move(grant->session_token), grant->expires_at, grant->user_name};
  // Saving comes before the success line, so a session that could not be stored is never reported
  // as a login.
  if (auto saved = home::save_session(*home, session); !saved) co_return saved;
  write_out(
      terminal_safe(fmt::format("Logged in as {} on device {}. Session valid until {}\n", grant->user_name,
                                device_id->to_string(), core::full_utc_text(grant->expires_at))));
  co_return core::Status{};
}

}  // namespace kiv::cli

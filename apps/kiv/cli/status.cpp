// kiv status: this device's files and replica, and what its centre reports.

#include <fmt/format.h>

#include "cli/centre_session.hpp"
#include "cli/commands.hpp"
#include "cli/device_key.hpp"
#include "cli/process_end.hpp"
#include "cli/replica_context.hpp"
#include "cli/style.hpp"
#include "cli/terminal_text.hpp"
#include "json/writer.hpp"
#include "kiv-home/home_dir.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-home/session.hpp"
#include "kiv-identity/proof.hpp"
#include "kiv-sync/sync_state.hpp"
#include "local/sync/log_restart.hpp"
#include "replica/summary.hpp"

namespace kiv::cli {

namespace {

// The newline is added after terminal_safe, so the filter handles only the line's own text.
void line(std::string_view text) {
  write_out(terminal_safe(text) + "\n");
}

// A missing identity is a normal state and returns success, so the report goes on. An identity
// that exists but cannot be loaded with its key returns an error, which ends the report.
core::Status print_identity(const std::filesystem::path& home) {
  if (!home::identity_exists(home)) {
    line("identity: none (run `kiv init`)");
    return {};
  }
  auto secret = load_device_secret(home);
  if (!secret) return core::fail(std::move(secret.error()));
  line(fmt::format("identity:  {} ({})", secret->identity.name, secret->identity.platform));
  // The fingerprint is computed from the public half of the loaded key, so it describes the key
  // actually in use.
  line(fmt::format("fingerprint: {}", identity::compute_fingerprint(identity::public_key(secret->key))));
  if (secret->identity.device_id) {
    line(fmt::format("device id: {}", secret->identity.device_id->to_string()));
  } else {
    line("device id: not enrolled (run `kiv enroll`)");
  }
  return {};
}

// The replica's cursor, for the comparison with the centre's log.
boost::asio::awaitable<core::Result<std::int64_t>> print_replica(const std::filesystem::path& home) {
  // The context is made for this one read and lives until the function returns, which covers the
  // awaited call.
  auto context = replica_context(home);
  auto summary =
      co_await local::on_replica(context, [](sqlite::Connection& db) { return replica::read_summary(db); });
  if (!summary) co_return core::fail(std::move(summary.error()));
  line(fmt::format("replica:   {} events, {} queued, cursor {}", summary->events, summary->queued,
                   summary->cursor));
  const auto& aside = summary->set_aside;
  // The lines from here on report exceptions and are left out when there is nothing to tell, so an
  // ordinary replica shows just the counts above.
  if (aside.count > 0) {
    line(fmt::format("set aside: {} refused by the centre, offered again at each sync (last: {})",
                     aside.count, aside.last_reason.value_or("")));
  }
  const auto& unfit = summary->not_applied;
  // These are events from the centre that could not be applied here, the opposite direction to the
  // entries set aside above.
  if (unfit.count > 0) {
    line(fmt::format(
        "not applied: {} events of the centre's log this replica could not apply, passed (last: {})",
        unfit.count, unfit.last_reason.value_or("")));
  }
  const auto& earlier = summary->earlier;
  // The declaration is also the test: latest is optional, and without a recorded restart no line
  // is printed. With a log end of 40 and a cursor of 90, the line says that the log ended at seq
  // 40, below cursor 90.
  if (const auto& latest = earlier.latest) {
    line(
        fmt::format("earlier log: {} events kept aside; at {} the centre's log ended at seq {}, below cursor "
                    "{}, and was pulled from the start",
                    earlier.kept, core::full_utc_text(latest->seen_at), latest->high_water, latest->cursor));
  }
  co_return summary->cursor;
}

// Meta and health need no session and are shown whatever they answer.
boost::asio::awaitable<void> print_centre(const centre_client::CentreClient& centre) {
  // Each answer is handled separately: a failed meta request prints as unreachable, and the health
  // request is still made.
  auto meta = co_await centre_client::read_meta(centre);
  if (meta) {
    line(fmt::format("centre:    {} protocol v{} ({})", meta->name, meta->protocol_version,
                     fmt::join(meta->features, ", ")));
  } else {
    line(fmt::format("centre:    unreachable ({})", meta.error().message()));
  }
  auto health = co_await centre_client::read_health(centre);
  if (health) {
    line("health:    " + json::to_text(*health));
  } else {
    line(fmt::format("health:    unavailable ({})", health.error().message()));
  }
}

// Stop and sync state need the session; a failure shows as a missing line.
boost::asio::awaitable<void> print_session_views(const centre_client::CentreClient& centre,
                                                 const home::Session& session, std::int64_t cursor) {
  // There is no else branch, so a refused or failed request leaves out its line and the next
  // request is still made.
  if (auto stop = co_await centre_client::control_state(centre, session.token)) {
    line(fmt::format("stop:      {} (updated {})", stop->global_stop ? "GLOBAL STOP ACTIVE" : "clear",
                     core::full_utc_text(stop->updated_at)));
  }
  if (auto state = co_await centre_client::read_sync_state(centre, session.token)) {
    line("server sync state: " + json::to_text(*state));
    // The raw JSON is already printed above, so a reply that does not fit SyncStateResponse loses
    // only the comparison. The cursor was read from the replica before the centre was asked.
    if (auto mark = json::from_value<sync::SyncStateResponse>(*state);
        mark && local::log_started_again(cursor, mark->user_high_water)) {
      line(
          fmt::format("log:       the centre's log ends at seq {}, below this device's cursor {}: the next "
                      "sync pulls it from the start",
                      mark->user_high_water, cursor));
    }
  }
}

}  // namespace

// Lines are printed as they are found, local facts before the centre's, so an error midway leaves
// the earlier lines on the screen. Problems with the centre show as text and do not fail the
// command.
boost::asio::awaitable<core::Status> run_command(const Status&, const Cli& cli) {
  auto home = home::home_dir();
  if (!home) co_return core::fail(std::move(home.error()));
  write_out(section_header("system status") + "\n");
  line("home: " + home::display(*home));
  if (auto shown = print_identity(*home); !shown) co_return shown;

  // Two levels are checked: a session that cannot be read is an error, while having none is a line
  // in the report.
  auto session = home::load_session(*home);
  if (!session) co_return core::fail(std::move(session.error()));
  if (!*session) {
    line("session:   none (run `kiv login`)");
  } else {
    // Expiry is judged by this device's clock and only changes the wording; an expired session is
    // still tried against the centre below.
    const bool expired = home::is_expired(**session, core::now_utc());
    line(fmt::format("session:   {}, expires {}", expired ? "expired" : "active",
                     core::full_utc_text((*session)->expires_at)));
  }
  // The replica is read even without a session. Its cursor is kept for the comparison with the
  // centre's log.
  auto cursor = co_await print_replica(*home);
  if (!cursor) co_return core::fail(std::move(cursor.error()));

  // An address that cannot be resolved is not an error here: the report says so and closes
  // normally.
  if (auto centre = resolve_server_url(cli.server, *home)) {
    line("server:    " + centre->base);
    co_await print_centre(*centre);
    // The session is loaded again because the centre calls took time, and a login or logout
    // meanwhile may have changed it. The views below therefore use the current token, or are
    // skipped if it is gone.
    auto again = home::load_session(*home);
    if (!again) co_return core::fail(std::move(again.error()));
    if (*again) co_await print_session_views(*centre, **again, *cursor);
  } else {
    line("server:    not configured");
  }
  // The footer is reached only when no step returned an error, so it marks a complete report.
  write_out(section_footer() + "\n");
  co_return core::Status{};
}

}  // namespace kiv::cli

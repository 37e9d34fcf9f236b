#include "server/live_listener.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <pqxx/pqxx>
#include <unordered_map>
#include <vector>

#include "kiv-store/control.hpp"
#include "kiv-store/live.hpp"
#include "kiv-store/live_notice.hpp"
#include "kiv-store/sync_engine.hpp"
#include "log/log.hpp"
#include "server/ws.hpp"

namespace kiv::server {

namespace {

using Clock = std::chrono::steady_clock;

// Events read back per statement, so that a large push is never held in memory whole; a read also ends
// at the engine's page budget of payloads (SyncEngine::max_page_bytes), well under what the channel
// keeps (kLiveChannelBytes).
constexpr std::int64_t kFramesPerRead = 256;
// While the database is away, the listener says so again after this long.
constexpr auto kAwayReport = std::chrono::seconds(60);

}  // namespace

// What the listener's handlers work with; used on the listener's thread only.
//
// A notice is what any client of the database may send on the channel: it says only where to look. A
// stop is lifted only as the database says, a range of seqs is read only as far as the log holds it (and
// for one owner only above what was read of that owner already: its pushes commit in seq order), and a
// notice that does not read counts as a lost update, which every session makes up for.
struct LiveListener::Ear {
  std::shared_ptr<LiveChannel> live;
  store::SyncEngine engine;
  std::int64_t heard_through = 0;                           // the highest seq read back so far
  std::unordered_map<core::Uuid, std::int64_t> owner_read;  // the same, by owner
  Clock::duration reported_away{};
  std::shared_ptr<spdlog::logger> log = log::get(kWsLogTarget);

  void heard(std::vector<std::string>& payloads, pqxx::connection& conn) {
    std::vector<std::optional<store::LiveNotice>> notices;
    notices.reserve(payloads.size());
    for (const auto& payload : payloads) {
      auto notice = json::from_text<store::LiveNotice>(payload);
      if (!notice)
        log->warn("live notice not understood; sessions told to catch up error={}", notice.error().text());
      notices.push_back(notice ? std::optional(std::move(*notice)) : std::nullopt);
    }
    std::vector<LiveUpdate> out;
    std::optional<std::int64_t> log_end;  // read once, for the first range that needs it
    for (std::size_t i = 0; i < notices.size(); ++i) {
      if (!notices[i]) {
        lost(out, 1);
      } else if (const auto* events = std::get_if<store::EventsNotice>(&*notices[i])) {
        // Notices of one owner's pushes that follow each other are read back together: nothing of
        // that owner committed between them.
        auto range = *events;
        while (i + 1 < notices.size() && notices[i + 1]) {
          const auto* next = std::get_if<store::EventsNotice>(&*notices[i + 1]);
          if (!next || next->user_id != range.user_id) break;
          range.first_seq = std::min(range.first_seq, next->first_seq);
          range.last_seq = std::max(range.last_seq, next->last_seq);
          ++i;
        }
        read_back(conn, range, log_end, out);
      } else if (const auto* stop = std::get_if<store::StopNotice>(&*notices[i])) {
        read_stop(conn, *stop, out);
      } else {
        const auto& revoked = std::get<store::RevokedNotice>(*notices[i]);
        out.push_back(LiveUpdate{revoked.user_id, LiveRevoked{revoked.device_id, revoked.session_id}});
      }
    }
    flush(out);
  }

  // The range's events as frames, in pages; with nobody listening, none are read (a session that
  // subscribes afterwards reads the owner's high-water mark after that and catches up from its welcome).
  void read_back(pqxx::connection& conn, const store::EventsNotice& range,
                 std::optional<std::int64_t>& log_end, std::vector<LiveUpdate>& out) {
    if (live->receiver_count() == 0) return;
    if (!log_end) {
      pqxx::nontransaction tx(conn);
      auto end = store::read_log_end(tx);
      if (!end) {
        log->warn("the log's end could not be read error={}", end.error().text());
        lost(out, 1);
        return;
      }
      log_end = *end;
    }
    auto& owner_through = owner_read[range.user_id];
    const std::int64_t after = std::max<std::int64_t>({range.first_seq, 1, owner_through + 1}) - 1;
    const std::int64_t through = std::min(range.last_seq, *log_end);
    if (through <= after) return;
    owner_through = through;
    heard_through = std::max(heard_through, through);
    for (std::int64_t from = after; live->receiver_count() > 0;) {
      std::optional<store::Outcome<std::vector<store::LiveEventFrame>>> read;
      {
        pqxx::nontransaction tx(conn);
        read.emplace(engine.live_frames(tx, range.user_id, from, through, kFramesPerRead));
      }
      if (!*read) {
        log->warn("live events could not be read back error={} user={} seqs={}..{}", read->error().text(),
                  range.user_id.to_string(), from + 1, through);
        lost(out, static_cast<std::uint64_t>(through - from));
        return;
      }
      auto& frames = **read;
      for (auto& frame : frames) {
        auto text = std::make_shared<const std::string>(std::move(frame.text));
        out.push_back(LiveUpdate{range.user_id, LiveEvent{frame.seq, std::move(text)}});
      }
      // A read cut short by its budget ends below `through`; one that reached the end may too.
      if (frames.empty() || frames.back().seq >= through) return;
      from = frames.back().seq;
      flush(out);
    }
  }

  // The stop as stored: only the database lifts it. A stop the notice tells of goes on even when it was
  // lifted since (the lift's own notice follows), so that a stop engaged and lifted at once still stops
  // what ran meanwhile.
  void read_stop(pqxx::connection& conn, const store::StopNotice& notice, std::vector<LiveUpdate>& out) {
    store::Outcome<store::ControlState> control;
    {
      pqxx::nontransaction tx(conn);
      control = store::read_control_state(tx);
    }
    if (!control) {
      log->warn("the stop state could not be read error={}", control.error().text());
      lost(out, 1);
      return;
    }
    LiveStop stop{sync::StopScope::Global, control->global_stop, control->reason};
    if (!stop.active && notice.active) {
      stop.active = true;
      stop.reason = notice.reason;
    }
    out.push_back(LiveUpdate{notice.user_id, std::move(stop)});
  }

  void flush(std::vector<LiveUpdate>& out) {
    if (out.empty()) return;
    live->send_all(std::move(out));
    out.clear();
  }

  // What came before goes out first; then every session of the process is told to catch up.
  void lost(std::vector<LiveUpdate>& out, std::uint64_t missed) {
    flush(out);
    catch_up(missed);
  }

  void catch_up(std::uint64_t missed) { live->send(LiveUpdate{core::Uuid{}, LiveCatchUp{missed}}); }

  void listening(pqxx::connection& conn, bool again) {
    pqxx::nontransaction tx(conn);
    if (!again) {
      auto end = store::read_log_end(tx);
      if (!end) throw std::runtime_error(end.error().text());
      heard_through = *end;
      return;
    }
    // Whatever was announced while the listener was away is not heard.
    std::uint64_t missed = 0;
    if (auto gap = store::read_live_gap(tx, heard_through)) {
      missed = gap->missed;
      heard_through = gap->log_end;
    }
    owner_read.clear();
    log->info("live updates are back; sessions told to catch up missed={} away_seconds={}", missed,
              std::chrono::duration_cast<std::chrono::seconds>(reported_away).count());
    reported_away = {};
    catch_up(missed);
  }

  void lost(const pg::Error& error, Clock::duration away) {
    if (away == Clock::duration::zero()) {
      log->warn("live updates lost the database; listening again error={}", error.joined());
      reported_away = {};
      return;
    }
    if (away - reported_away < kAwayReport) return;
    reported_away = away;
    log->warn("live updates still without the database away_seconds={} error={}",
              std::chrono::duration_cast<std::chrono::seconds>(away).count(), error.joined());
  }
};

core::Result<std::unique_ptr<LiveListener>> LiveListener::start(const CentreState& state,
                                                                const std::string& database_url,
                                                                pg::ListenerOptions options) {
  std::unique_ptr<LiveListener> out(new LiveListener());
  out->ear_ = std::make_unique<Ear>(Ear{.live = state.live, .engine = state.sync_engine});
  auto* ear = out->ear_.get();
  pg::ListenerHandlers handlers;
  handlers.heard = [ear](std::vector<std::string>& payloads, pqxx::connection& conn) {
    ear->heard(payloads, conn);
  };
  handlers.listening = [ear](pqxx::connection& conn, bool again) { ear->listening(conn, again); };
  handlers.lost = [ear](const pg::Error& error, Clock::duration away) { ear->lost(error, away); };
  if (options.application_name.empty()) options.application_name = kLiveListenerName;
  auto listener = pg::Listener::start(database_url, store::kLiveNoticeChannel, std::move(handlers), options);
  if (!listener) {
    return core::fail(store::StoreError::from_database(std::move(listener.error()))
                          .to_error()
                          .context("could not listen for live updates"));
  }
  out->listener_ = std::move(*listener);
  return out;
}

LiveListener::~LiveListener() = default;

}  // namespace kiv::server

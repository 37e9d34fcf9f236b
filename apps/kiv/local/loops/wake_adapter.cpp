#include "local/loops/wake_adapter.hpp"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>

#include "kiv-voice/command_source.hpp"
#include "kiv-voice/pipeline.hpp"
#include "local/loops/voice.hpp"
#include "local/loops/voice_settings.hpp"
#include "log/log.hpp"
#include "replica/db.hpp"
#include "replica/read_rows.hpp"

namespace kiv::local {

using namespace std::chrono_literals;

struct WakeControl {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  bool done = false;
  pid_t capture = -1;  // the running capture program, which leads its own process group

  bool stop_requested() {
    std::lock_guard lock(mutex);
    return stopping;
  }
  // Sleeps for `pause` unless a stop comes first.
  void sleep_for(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, pause, [this] { return stopping; });
  }
};

namespace {

auto logger() {
  return log::get("kiv::local");
}

void count_frame(const LocalState& state) {
  auto now = core::now_utc();
  state.update_runtime([&](RuntimeStatus& status) {
    auto& n = status.wake.frames_processed;
    if (n < std::numeric_limits<std::uint64_t>::max()) ++n;
    status.wake.last_activity = now;
  });
}

}  // namespace

bool WakePermission::allowed(const LocalState& state) {
  if (state.snapshot().stop_active) return false;
  if (!session_status(state.runtime_snapshot().voice_session, core::now_utc()).available) return false;
  return settings_listen();
}

bool WakePermission::settings_listen() {
  if (db_ && db_->file_replaced()) db_.reset();
  if (!db_) {
    auto opened = replica::open_local_db(path_);
    if (!opened) return false;
    db_.emplace(std::move(*opened));
    version_.reset();
  }
  // Changes when another connection commits to the file; this one only reads.
  auto version = replica::query_value<std::int64_t>(*db_, "PRAGMA data_version");
  if (!version) {
    db_.reset();
    return false;
  }
  if (version_ == *version) return listen_;
  auto settings = load_voice_settings(*db_);
  listen_ = settings && settings->listening_enabled && !settings->muted;
  version_ = *version;
  return listen_;
}

void wake_adapter_loop(LocalState state, voice::WakeCaptureConfig config,
                       std::shared_ptr<WakeControl> control) {
  std::optional<voice::CapturePipeline> capture;
  WakePermission permission(replica::db_path(state.home));
  // Forgets the program's id before the drop reaps it, so that a stop from outside never signals an
  // id the system may have given to another process. The wake status is inactive after it.
  auto end_capture = [&] {
    {
      std::lock_guard lock(control->mutex);
      control->capture = -1;
    }
    capture.reset();
    state.set_wake_active(false);
  };

  while (!control->stop_requested()) {
    if (!permission.allowed(state)) {
      if (capture) {
        end_capture();
        logger()->debug("wake adapter paused");
      }
      control->sleep_for(kWakePermissionPoll);
      continue;
    }

    if (!capture) {
      auto source = voice::spawn_capture_process(config);
      if (!source) {
        state.set_wake_active(false);
        logger()->debug("wake capture unavailable; retrying error={}", source.error().joined());
        control->sleep_for(1s);
        continue;
      }
      {
        std::lock_guard lock(control->mutex);
        if (control->stopping) break;  // the new program ends with `source`
        control->capture = (*source)->pid();
      }
      capture.emplace(voice::CapturePipeline{std::move(*source)});
      state.set_wake_active(true);
    }

    // A program that stalls keeps the wait short: the next cycle looks at the permission again, and the
    // part of a frame read so far stays with the source.
    const auto before = capture->frames_read;
    auto pumped = voice::pump_capture_frames(*capture, 1, kWakePermissionPoll);
    if (!pumped) {
      end_capture();
      logger()->debug("wake capture stopped; retrying error={}", pumped.error().joined());
      control->sleep_for(500ms);
      continue;
    }
    if (capture->frames_read > before) count_frame(state);
    // Speech start and end have no effect yet; no recogniser makes phrases.
    for (const auto& event : pumped->events) {
      if (std::holds_alternative<voice::Phrase>(event)) {
        logger()->warn("phrase event received without a text recogniser; ignored");
      }
    }
    if (pumped->ended) {
      end_capture();
      control->sleep_for(500ms);
    }
  }

  if (capture) end_capture();
  std::lock_guard lock(control->mutex);
  control->done = true;
  control->changed.notify_all();
}

WakeAdapter::WakeAdapter(std::shared_ptr<WakeControl> control, std::thread thread)
    : control_(std::move(control)), thread_(std::move(thread)) {}

WakeAdapter::~WakeAdapter() {
  stop();
}

void WakeAdapter::stop(std::chrono::milliseconds limit) {
  if (!control_) return;
  bool done = false;
  {
    std::unique_lock lock(control_->mutex);
    control_->stopping = true;
    // The loop may be waiting on the program's output: its end wakes the loop at once.
    if (control_->capture > 0) ::kill(-control_->capture, SIGKILL);
    control_->changed.notify_all();
    done = control_->changed.wait_for(lock, limit, [this] { return control_->done; });
  }
  // A thread that did not end in time is let go.
  if (thread_.joinable() && done) thread_.join();
  if (thread_.joinable()) thread_.detach();
  control_.reset();
}

core::Result<WakeAdapter> start_wake_thread(const LocalState& state, const voice::WakeCaptureConfig& config) {
  auto control = std::make_shared<WakeControl>();
  try {
    std::thread thread([state, config, control] {
      // Best effort: a name the system refuses changes nothing else.
      (void)::pthread_setname_np(::pthread_self(), kWakeThreadName);
      wake_adapter_loop(state, config, control);
    });
    return WakeAdapter(std::move(control), std::move(thread));
  } catch (const std::system_error& e) {
    return core::fail(core::Error(e.what()).context("could not start wake adapter thread"));
  }
}

}  // namespace kiv::local

#pragma once
// The wake-word adapter: a thread of its own that runs the configured capture program while listening
// is allowed (a live voice session, no global stop, listening on and not muted), reads its raw PCM in
// memory only, passes every frame through the energy gate and shows what it does in the wake status.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "kiv-core/error.hpp"
#include "kiv-voice/capture_config.hpp"
#include "local/base/state.hpp"
#include "sqlite/connection.hpp"

namespace kiv::local {

// The thread's name: Linux allows 15 characters, so "kiv-wake-adapter" loses its last letter.
inline constexpr const char* kWakeThreadName = "kiv-wake-adapte";

// How long one wait for capture output lasts before the loop looks again whether it may listen.
inline constexpr auto kWakePermissionPoll = std::chrono::milliseconds(250);

struct WakeControl;

// The running adapter, held by the service's start-up. Empty when no capture program is configured.
class WakeAdapter {
 public:
  WakeAdapter() = default;
  WakeAdapter(std::shared_ptr<WakeControl> control, std::thread thread);
  ~WakeAdapter();
  WakeAdapter(WakeAdapter&&) noexcept = default;

  // Ends the thread and its capture, whose program's process group is killed and reaped; waits for
  // the thread at most `limit`. For the service's shutdown.
  void stop(std::chrono::milliseconds limit = std::chrono::seconds(3));

 private:
  std::shared_ptr<WakeControl> control_;
  std::thread thread_;
};

// Starts the thread running the adapter's loop; "could not start wake adapter thread" when the system
// gives no thread. Naming it is best effort.
core::Result<WakeAdapter> start_wake_thread(const LocalState& state, const voice::WakeCaptureConfig& config);

// The thread's body: until stopped, one cycle after another (listening check, start of the capture
// program, one frame or a short wait, its count), with waits of 250 ms while listening is not allowed,
// 1 s after a failed start and 500 ms after a failed read or the end of the program's output.
void wake_adapter_loop(LocalState state, voice::WakeCaptureConfig config,
                       std::shared_ptr<WakeControl> control);

// Whether the adapter may capture now: no global stop, a session that is available by the voice
// snapshot's test, and saved settings with listening on and not muted (settings that cannot be read
// count as not allowed). The settings come from a connection it keeps, read again only after another
// connection committed to the replica or the file was replaced, so a check per frame stays cheap.
class WakePermission {
 public:
  explicit WakePermission(std::filesystem::path db_path) : path_(std::move(db_path)) {}
  bool allowed(const LocalState& state);

 private:
  bool settings_listen();

  std::filesystem::path path_;
  std::optional<sqlite::Connection> db_;
  std::optional<std::int64_t> version_;  // the replica's data version when the settings were read
  bool listen_ = false;
};

}  // namespace kiv::local

#include "kiv-sounds/player.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "kiv-core/text.hpp"
#include "kiv-sounds/cue_queue.hpp"
#include "kiv-sounds/player_process.hpp"
#include "kiv-sounds/sound_worker.hpp"
#include "log/log.hpp"

namespace kiv::sounds {

namespace {

constexpr std::chrono::seconds kWaitLimit{2};

bool switched_off_by_environment() {
  const char* raw = std::getenv("KIV_SOUNDS");
  if (raw == nullptr || !core::is_utf8(raw)) return false;
  const std::string word = core::ascii_lower(core::trim_white_space(raw));
  constexpr std::array<std::string_view, 6> kOffWords = {"0", "no", "off", "none", "false", "disabled"};
  return std::ranges::find(kOffWords, word) != kOffWords.end();
}

// Reads KIV_SOUNDS and starts the worker thread; none when cues are off or the thread cannot start.
std::optional<CueSender> start_sound_worker() {
  auto log = kiv::log::get(kLogTarget);
  if (switched_off_by_environment()) {
    log->info("KIV_SOUNDS disables quorvex cues");
    return std::nullopt;
  }
  CueChannel channel = make_cue_channel();
  try {
    std::thread worker([receiver = std::move(channel.receiver), log]() mutable {
      sound_worker(std::move(receiver), player_processes(), log);
    });
    pthread_setname_np(worker.native_handle(), "kiv-sounds");
    worker.detach();
  } catch (const std::system_error& e) {
    log->warn("could not start quorvex sound worker error={}", e.code().message());
    return std::nullopt;
  }
  return std::move(channel.sender);
}

struct SenderSlot {
  std::mutex mutex;
  std::optional<CueSender> sender;
};

// Filled once, by the first caller of either entry; concurrent first callers wait for that run.
// Never destroyed, so that a cue asked for while the process exits finds it still there.
SenderSlot& cue_sender() {
  static SenderSlot* slot = new SenderSlot{{}, start_sound_worker()};
  return *slot;
}

bool enqueue(CueRequest request) {
  SenderSlot& slot = cue_sender();
  std::lock_guard lock(slot.mutex);
  if (!slot.sender) return false;
  return slot.sender->send(std::move(request));
}

}  // namespace

void play_cue(SoundCue cue) {
  CueRequest request{cue, std::nullopt};
  enqueue(std::move(request));
}

void play_cue_and_wait(SoundCue cue) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  CueRequest request{cue, std::move(done)};
  if (!enqueue(std::move(request))) return;
  // A dropped promise makes the future ready too, so a worker that gives up also ends the wait.
  finished.wait_until(std::chrono::steady_clock::now() + kWaitLimit);
}

}  // namespace kiv::sounds

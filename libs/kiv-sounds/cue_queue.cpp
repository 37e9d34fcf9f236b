/*
 * Passes cue requests between threads through a queue guarded by one mutex. Each end holds the
 * shared state through a pointer whose deleter marks that end as gone, so closing follows from the
 * last copy's destruction. Senders then learn that nobody receives, and a waiting receiver learns
 * that nothing more will come.
 */
#include "kiv-sounds/cue_queue.hpp"

namespace kiv::sounds {

struct CueQueueState {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<CueRequest> requests;
  bool sender_gone = false;
  bool receiver_gone = false;
};

// The deleter does not free the state; its captured keep holds it alive until the notification is
// done.
CueSender::CueSender(const std::shared_ptr<CueQueueState>& state)
    : state_(state.get(), [keep = state](CueQueueState* s) {
        {
          std::lock_guard lock(s->mutex);
          s->sender_gone = true;
        }
        s->arrived.notify_all();
      }) {}

bool CueSender::send(CueRequest request) const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return false;
    state_->requests.push_back(std::move(request));
  }
  state_->arrived.notify_one();
  return true;
}

CueReceiver::CueReceiver(const std::shared_ptr<CueQueueState>& state)
    : state_(state.get(), [keep = state](CueQueueState* s) {
        std::deque<CueRequest> dropped;  // destroyed after the lock is released
        std::lock_guard lock(s->mutex);
        s->receiver_gone = true;
        dropped.swap(s->requests);
      }) {}

std::optional<CueRequest> CueReceiver::receive() const {
  std::unique_lock lock(state_->mutex);
  // The queue is checked before sender_gone matters, so requests sent before closing are still
  // delivered.
  state_->arrived.wait(lock, [&] { return !state_->requests.empty() || state_->sender_gone; });
  if (state_->requests.empty()) return std::nullopt;
  CueRequest request = std::move(state_->requests.front());
  state_->requests.pop_front();
  return request;
}

CueChannel make_cue_channel() {
  auto state = std::make_shared<CueQueueState>();
  return {CueSender(state), CueReceiver(state)};
}

}  // namespace kiv::sounds

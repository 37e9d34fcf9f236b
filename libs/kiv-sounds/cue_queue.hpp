#pragma once
// The unbounded first-in-first-out channel of cue requests from every caller to the sound worker.

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "kiv-sounds/cue.hpp"

namespace kiv::sounds {

struct CueRequest {
  SoundCue cue;
  // Set (or dropped, which also wakes the waiter) once the worker is done with the request.
  std::optional<std::promise<void>> done;
};

struct CueQueueState;

// The sending end; the channel closes for the receiver when the sender is gone.
class CueSender {
 public:
  explicit CueSender(std::shared_ptr<CueQueueState> state);
  CueSender(CueSender&&) noexcept = default;
  CueSender& operator=(CueSender&&) noexcept = default;
  ~CueSender();

  // False when the receiver has ended; the request is dropped then.
  bool send(CueRequest request) const;

 private:
  std::shared_ptr<CueQueueState> state_;
};

// The receiving end; requests still queued when it is gone are dropped.
class CueReceiver {
 public:
  explicit CueReceiver(std::shared_ptr<CueQueueState> state);
  CueReceiver(CueReceiver&&) noexcept = default;
  CueReceiver& operator=(CueReceiver&&) noexcept = default;
  ~CueReceiver();

  // Blocks until a request arrives; none once the sender is gone and the queue is empty.
  std::optional<CueRequest> receive() const;

 private:
  std::shared_ptr<CueQueueState> state_;
};

struct CueChannel {
  CueSender sender;
  CueReceiver receiver;
};

CueChannel make_cue_channel();

}  // namespace kiv::sounds

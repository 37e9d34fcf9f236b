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

// The sending end; the channel closes for the receiver when the sender and its copies are gone.
class CueSender {
 public:
  explicit CueSender(const std::shared_ptr<CueQueueState>& state);

  // False when the receiver has ended; the request is dropped then.
  bool send(CueRequest request) const;

 private:
  // Shared by the copies; the last one gone closes the channel.
  std::shared_ptr<CueQueueState> state_;
};

// The receiving end; requests still queued when it and its copies are gone are dropped.
class CueReceiver {
 public:
  explicit CueReceiver(const std::shared_ptr<CueQueueState>& state);

  // Blocks until a request arrives; none once the sender is gone and the queue is empty.
  std::optional<CueRequest> receive() const;

 private:
  // Shared by the copies; the last one gone drops what is queued.
  std::shared_ptr<CueQueueState> state_;
};

struct CueChannel {
  CueSender sender;
  CueReceiver receiver;
};

CueChannel make_cue_channel();

}  // namespace kiv::sounds

#pragma once
// The centre's answer to one pushed batch.

#include <expected>
#include <utility>

#include "kiv-core/error.hpp"
#include "kiv-sync/bodies.hpp"

namespace kiv::centre_client {

// Why a push did not go through. `refused`: the centre read the batch and refused what it holds
// (sync::refuses_content), and the same batch would be refused again; otherwise the batch never reached it,
// or it could not take it then (the session, a failure of its own), and may later.
struct PushFailure {
  PushFailure(core::Error e, bool refused_for_good = false)  // NOLINT: implicit on purpose
      : error(std::move(e)), refused(refused_for_good) {}
  core::Error error;
  bool refused = false;
};

using PushResult = std::expected<sync::PushResponse, PushFailure>;

}  // namespace kiv::centre_client

#pragma once
// Reading an event's payload value into its payload record, failing with the branch's message.

#include <string>
#include <string_view>

#include "kiv-core/error.hpp"
#include "kiv-sync/payloads.hpp"

namespace kiv::replica {

template <class P>
core::Result<P> read_payload(const json::Value& payload, std::string_view message) {
  auto record = sync::read_payload<P>(payload);
  if (!record) return core::fail(core::Error(std::move(record.error())).context(std::string(message)));
  return std::move(*record);
}

}  // namespace kiv::replica

#pragma once
// Reading an event's payload value into its payload record, failing with the branch's message.

#include <string>
#include <string_view>

#include "json/api.hpp"
#include "kiv-core/error.hpp"

namespace kiv::replica {

template <class P>
core::Result<P> read_payload(const json::Value& payload, std::string_view message) {
  auto record = json::from_value<P>(payload);
  if (!record) return core::fail(core::Error(record.error().with_path()).context(std::string(message)));
  return std::move(*record);
}

}  // namespace kiv::replica

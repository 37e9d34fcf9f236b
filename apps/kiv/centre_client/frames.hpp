#pragma once
// The live channel as the service speaks it: the frames it writes and the reader of the centre's.

#include <cstdint>
#include <string>
#include <string_view>

#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/frames.hpp"

namespace kiv::centre_client {

// The frames written, compact JSON: "type" first, then the members in their declared order.
// {"type":"hello","protocol_version":1,"device_id":"...","client_version":"0.1.0"}
std::string hello_frame(const core::Uuid& device_id);
// {"type":"ping","ts_ms":...}
std::string ping_frame(std::int64_t ts_ms);

// One received text, whole: a frame and nothing but white space after it. A text that is no server
// frame fails with "malformed server frame" above the reader's message.
core::Result<sync::ServerFrame> read_server_frame(std::string_view text);

}  // namespace kiv::centre_client

#pragma once
// The side of the HTTP targets that plays the client: raw bytes to a server on a loopback port, and
// the logger that counts what the server logs as a failure.

#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace kiv::fuzz {

// Counts the warnings and errors logged to it, printing each.
class FaultSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::atomic<int> faults{0};

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}
};

// Sends `bytes` on a new connection to 127.0.0.1:`port`, shuts the sending side and reads until the
// server closes; fails the run when no connection can be had or the server keeps it open for 10 s.
// A GET that asks for a WebSocket and carries more bytes waits for the handshake's answer first.
std::string exchange(std::uint16_t port, std::string_view bytes);

// The status of the first answer in `reply`, 0 when there is none.
unsigned first_status(std::string_view reply);

}  // namespace kiv::fuzz

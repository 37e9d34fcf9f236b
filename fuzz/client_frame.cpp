// The frames a device sends on the live channel, as the centre reads them.

#include <cstddef>
#include <cstdint>

#include "fuzz/check.hpp"
#include "kiv-sync/bodies.hpp"
#include "kiv-sync/frames.hpp"

// Holds the two ways of reading a client frame to the same verdict on any bytes, then follows the
// outcome: a refusal must carry a message whose answer reads as a server frame, while an accepted
// pull or push goes on to the window or envelope step.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kiv;
  const std::string_view text = fuzz::as_text(data, size);
  auto frame = sync::read_client_frame(text);
  auto record = fuzz::read_and_check<sync::ClientFrame>(text, "ClientFrame");
  fuzz::check(frame.has_value() == record.has_value(), "read_client_frame and from_text disagree", text);
  if (!frame) {
    fuzz::check(!frame.error().empty(), "a frame refused without a message", text);
    // What the centre answers with.
    const auto answer = json::to_text(sync::bad_frame_error(frame.error()));
    fuzz::check(json::from_text<sync::ServerFrame>(answer).has_value(), "a bad-frame answer does not read",
                answer);
    return 0;
  }
  if (const auto* pull = std::get_if<sync::ClientPull>(&*frame)) {
    const auto window = sync::pull_window(pull->since, pull->limit);
    fuzz::check(window.since >= 0 && window.limit >= 1 && window.limit <= sync::kMaxPullLimit,
                "a pull frame's window outside its bounds", text);
  }
  if (const auto* push = std::get_if<sync::ClientPush>(&*frame)) {
    // The verdict is dropped, since a refused envelope is a fair outcome here. The fixed last
    // argument keeps a repeated input on the same path.
    for (const auto& event : push->events) (void)sync::check_event_envelope(event, 1'750'000'000'000);
  }
  return 0;
}

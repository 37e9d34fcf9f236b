// The frames the centre sends on the live channel, as a device reads them.

#include <cstddef>
#include <cstdint>

#include "fuzz/check.hpp"
#include "kiv-sync/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kiv;
  const std::string_view text = fuzz::as_text(data, size);
  auto frame = fuzz::read_and_check<sync::ServerFrame>(text, "ServerFrame");
  if (frame) {
    if (const auto* events = std::get_if<sync::ServerEvents>(&*frame)) {
      // Each event as the frame that forwards it alone.
      for (const auto& event : events->events) {
        sync::ServerFrame one = sync::ServerEvents{{event}, event.seq};
        fuzz::check_written_form(one, "live frame");
      }
    }
  }
  return 0;
}

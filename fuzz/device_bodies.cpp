// The bodies of the centre's enrolment and login routes, and the base64 texts the routes decode from
// them.

#include <cstddef>
#include <cstdint>

#include "fuzz/check.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-sync/devices.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kiv;
  const std::string_view text = fuzz::as_text(data, size);
  if (auto enrol = fuzz::read_body_and_check<sync::EnrollDeviceRequest>(text, "EnrollDeviceRequest")) {
    (void)core::decode_base64(enrol->public_key);
  }
  fuzz::read_body_and_check<sync::ChallengeRequest>(text, "ChallengeRequest");
  if (auto verify = fuzz::read_body_and_check<sync::VerifyRequest>(text, "VerifyRequest")) {
    (void)core::decode_base64(verify->signature);
  }
  return 0;
}

#include "http/secrets.hpp"

#include <cstddef>

namespace kiv::http {

bool secrets_equal(std::string_view presented, std::string_view expected) {
  // Each presented byte meets one expected byte, the expected text taken round again when it is the
  // shorter, without a branch on where it ends.
  static constexpr char kNone = '\0';
  const char* other = expected.empty() ? &kNone : expected.data();
  const std::size_t length = expected.empty() ? 1 : expected.size();
  volatile unsigned char diff = presented.size() == expected.size() ? 0 : 1;
  std::size_t j = 0;
  for (std::size_t i = 0; i < presented.size(); ++i) {
    diff = diff | static_cast<unsigned char>(presented[i] ^ other[j]);
    const std::size_t next = j + 1;
    j = next * static_cast<std::size_t>(next != length);
  }
  return diff == 0;
}

}  // namespace kiv::http

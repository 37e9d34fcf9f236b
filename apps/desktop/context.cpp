/*
 * Folds a page name into one byte: "VOICE" sums to 374 and gives 118.
 */
#include "desktop/context.hpp"

namespace kiv::desktop {

std::uint8_t tab_cue_index(std::string_view page) {
  std::uint8_t sum = 0;
  for (char c : page) sum = static_cast<std::uint8_t>(sum + static_cast<unsigned char>(c));
  return sum;
}

}  // namespace kiv::desktop

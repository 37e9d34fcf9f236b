/*
 * Holds the cue volume in one atomic shared by all threads and turns a volume into a sample
 * factor.
 */
#include "kiv-sounds/volume.hpp"

#include <algorithm>
#include <atomic>

namespace kiv::sounds {

namespace {
std::atomic<std::uint8_t> volume{kDefaultCueVolume};
}  // namespace

std::uint8_t cue_volume() {
  // Relaxed order is enough, as the volume publishes no other data.
  return volume.load(std::memory_order_relaxed);
}

void set_cue_volume(std::uint8_t value) {
  volume.store(value, std::memory_order_relaxed);
}

double cue_gain(std::uint8_t value) {
  if (value == 0) return 0.0;
  // 35 gives 0.5; 112 gives exactly 1.6, and larger values are cut to it.
  return std::min(static_cast<double>(value) / 70.0, 1.6);
}

}  // namespace kiv::sounds

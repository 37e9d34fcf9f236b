/*
 * Reads the low-motion switch by presence alone, so even "0" turns it on.
 */
#include "desktop/config.hpp"

#include "kiv-core/env.hpp"

namespace kiv::desktop {

bool low_motion_requested() {
  return core::env_value("KIV_LOW_MOTION").has_value();
}

}  // namespace kiv::desktop

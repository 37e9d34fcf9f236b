#pragma once
// The dashboard's configuration, read from the environment at start-up; where the local service is
// and its token come from libs/kiv-local-client.

namespace kiv::desktop {

// KIV_LOW_MOTION set to anything valid UTF-8, the empty value included.
bool low_motion_requested();

}  // namespace kiv::desktop

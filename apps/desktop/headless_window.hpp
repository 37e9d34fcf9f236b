#pragma once
// The window factory of a build without a window toolkit: creation always fails.

#include "desktop/window_port.hpp"

namespace kiv::desktop {

WindowFactory headless_window_factory();

}  // namespace kiv::desktop

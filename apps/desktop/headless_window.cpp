/*
 * Supplies a factory whose error desktop_main wraps in "could not create the Kiv dashboard".
 */
#include "desktop/headless_window.hpp"

namespace kiv::desktop {

WindowFactory headless_window_factory() {
  return []() -> core::Result<std::unique_ptr<WindowPort>> {
    return core::fail("this build of kiv-desktop has no window toolkit");
  };
}

}  // namespace kiv::desktop

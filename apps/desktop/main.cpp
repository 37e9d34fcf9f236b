// kiv-desktop: the dashboard of the local service.

#include "desktop/desktop_main.hpp"
#include "desktop/headless_window.hpp"

int main() {
  kiv::desktop::run_desktop(kiv::desktop::headless_window_factory());
}

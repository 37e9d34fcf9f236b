// kiv-desktop with the tests' window: every write goes to the file named by KIV_FAKE_WINDOW_LOG, and
// the window closes by itself KIV_FAKE_WINDOW_CLOSE_MS after it was shown, as if the user closed it.

#include <cstdlib>
#include <string>

#include "desktop/desktop_main.hpp"
#include "fake_window.hpp"

int main() {
  kiv::desktop::run_desktop([]() -> kiv::core::Result<std::unique_ptr<kiv::desktop::WindowPort>> {
    auto window = std::make_unique<kiv::desktop::test::FakeWindow>();
    if (const char* log = std::getenv("KIV_FAKE_WINDOW_LOG")) window->log_to(log);
    if (const char* ms = std::getenv("KIV_FAKE_WINDOW_CLOSE_MS")) {
      window->close_after(std::chrono::milliseconds(std::stol(ms)));
    }
    return window;
  });
}

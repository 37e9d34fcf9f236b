#pragma once
// The entry of kiv-desktop: configuration, client, window, shared values, refreshes, handlers, the
// launch cue, then the window's event loop on this thread, which becomes the UI thread.

#include "desktop/window_port.hpp"
#include "kiv-core/error.hpp"

namespace kiv::desktop {

// Runs the dashboard until its window closes. Failures carry their context ("could not start
// async runtime", "could not build HTTP client", "could not create the Kiv dashboard", "desktop
// event loop failed") or are the home directory's and token file's own. The runtime is left
// running when the loop ends: tasks in flight are abandoned with the process.
core::Status desktop_main(const WindowFactory& make_window);

// desktop_main as a process: on failure the error's report on standard error and status 1, else
// status 0; the process ends at once, without waiting for the runtime's threads.
[[noreturn]] void run_desktop(const WindowFactory& make_window);

}  // namespace kiv::desktop

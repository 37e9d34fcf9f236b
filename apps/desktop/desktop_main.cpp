/*
 * Brings the dashboard up step by step and returns at the first step that fails, before any later
 * one starts. The context ties the window handle, executor, client and shared values together;
 * tasks and handlers work from copies of it. Once the first tasks are spawned the runtime is let
 * go and never destroyed, so run_desktop ends the process with _Exit instead of returning.
 */
#include "desktop/desktop_main.hpp"

#include <boost/asio/co_spawn.hpp>
#include <cstdio>
#include <cstdlib>

#include "desktop/config.hpp"
#include "desktop/handlers.hpp"
#include "desktop/refresh.hpp"
#include "desktop/ui_posts.hpp"
#include "log/log.hpp"

namespace kiv::desktop {

core::Status desktop_main(const WindowFactory& make_window) {
  // The dashboard writes no log: what shared components log goes nowhere.
  log::set_filter("off");
  spdlog::set_level(spdlog::level::off);

  auto runtime = Runtime::start();
  if (!runtime) return core::fail(std::move(runtime.error()).context("could not start async runtime"));

  std::string base_url = local_client::base_url();
  auto token = local_client::service_token();
  if (!token) return core::fail(std::move(token.error()));

  auto http_client = make_http_client();
  if (!http_client) return core::fail(std::move(http_client.error()).context("could not build HTTP client"));
  LocalClient client{{std::move(base_url), std::move(*token), std::move(*http_client)}};

  auto window = make_window();
  if (!window) return core::fail(std::move(window.error()).context("could not create the Kiv dashboard"));
  (*window)->set_physical_size(kWindowWidth, kWindowHeight);
  // The sound worker starts with the first cue.

  DashboardContext ctx{(*window)->handle(), (*runtime)->executor(), std::move(client),
                       std::make_shared<DashboardShared>(), CueSink{}};
  // Applied before the first refresh starts; a refresh that receives the shared UI state then
  // replaces it with the service's value.
  if (low_motion_requested()) {
    ctx.shared->state.update([](DesktopState& s) { s.low_motion = true; });
    post_low_motion(ctx.window, true);
  }

  trigger_refresh(ctx);
  spawn_detached(ctx.runtime, refresh_timer(ctx));
  // From here on tasks hold the runtime's executor: the runtime lives until the process ends.
  (void)runtime->release();

  // Must come before show_and_run, which returns only once the loop has ended.
  install_handlers(**window, ctx);
  ctx.cues.play(sounds::SoundCue::launch());

  auto ran = (*window)->show_and_run();
  if (!ran) return core::fail(std::move(ran.error()).context("desktop event loop failed"));
  return {};
}

void run_desktop(const WindowFactory& make_window) {
  auto status = desktop_main(make_window);
  if (!status) std::fprintf(stderr, "%s\n", status.error().report().c_str());
  // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered output has to
  // be written out here.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status ? 0 : 1);
}

}  // namespace kiv::desktop

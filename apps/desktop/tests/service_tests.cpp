// The dashboard host against a real kiv-service on loopback, with the tests' window.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "desk_service.hpp"
#include "desktop/config.hpp"
#include "desktop/handlers.hpp"
#include "desktop/refresh.hpp"
#include "host_fixture.hpp"
#include "http/client.hpp"
#include "json/api.hpp"
#include "testing/blocking_fetch.hpp"

namespace kiv::desktop::test {
namespace {

using namespace std::chrono_literals;

// Closed TCP connections of this machine with one end on `port` that wait out their time.
int time_waits_on(std::uint16_t port) {
  int n = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      auto port_of = [](const std::string& address) {
        return static_cast<std::uint16_t>(std::stoul(address.substr(address.rfind(':') + 1), nullptr, 16));
      };
      if (state == "06" && (port_of(local) == port || port_of(remote) == port)) ++n;
    }
  }
  return n;
}

class RealService : public HostTest {
 protected:
  RealService() {
    // The dashboard comes first on a fresh home and makes the token the service then reads.
    ::setenv("KIV_HOME", home.path().c_str(), 1);
    ::unsetenv("KIV_LOCAL_TOKEN");
    token = *local_client::service_token();
    ::unsetenv("KIV_HOME");
    service.emplace(home.path(), home.path());
    url = service->url();
    ctx = context_for(url);
    ctx.client.token = token;
    install_handlers(window, ctx);
  }

  // One refresh to its end, then the window's queue.
  void refresh_once() {
    std::promise<void> done;
    trigger_refresh(ctx, [&] { done.set_value(); });
    done.get_future().wait();
    window.pump();
  }

  // The UI-state routes answer with a UiState, not "not implemented".
  bool ui_routes_built() {
    refresh_once();
    return ctx.shared->last_snapshot.get().ui.has_value();
  }

  TempDir home;
  std::string token;
  std::optional<DeskService> service;
  std::string url;
};

TEST_F(RealService, TheHomesTokenOpensTheServiceAndASentMessageSelectsItsConversation) {
  refresh_once();
  auto cached = ctx.shared->last_snapshot.get();
  ASSERT_TRUE(cached.status) << "the service refused the token from the home's file";
  EXPECT_EQ(cached.status->home, home.path().string());
  EXPECT_TRUE(window.text(TextProperty::notice_text).starts_with("desk · "))
      << window.text(TextProperty::notice_text);
  EXPECT_TRUE(cached.conversations.empty());

  window.submit("  hi \"there\" \xc3\xa9  ");
  ASSERT_TRUE(settle([&] { return ctx.shared->state.get().selected_conversation.has_value(); }))
      << window.notices().back();
  ASSERT_TRUE(settle([&] {
    return window.text(TextProperty::console_text).find("[user] hi \"there\" \xc3\xa9") != std::string::npos;
  }));
  // Without a centre session the message waits in the outbox.
  auto notices = window.notices();
  EXPECT_NE(std::find(notices.begin(), notices.end(),
                      "Message queued offline — it will sync when the centre is reachable."),
            notices.end());
  ASSERT_TRUE(settle([&] { return window.selected_conversation_index() == 0; }));
  EXPECT_EQ(window.lines(LinesProperty::conversation_rows).size(), 1u);
  cached = ctx.shared->last_snapshot.get();
  ASSERT_EQ(cached.conversations.size(), 1u);
  EXPECT_EQ(cached.conversations[0].id, *ctx.shared->state.get().selected_conversation);
  EXPECT_EQ(cached.status->queued, 1u);

  // A wrong token: every part empty, nothing shown but the unreachable state.
  ctx.client.token = token + "x";
  refresh_once();
  EXPECT_FALSE(ctx.shared->last_snapshot.get().status);
  EXPECT_EQ(window.text(TextProperty::notice_text), "Local service unreachable — start kiv-service");
}

// A refresh's requests go on the connections the earlier ones left open, not on new ones.
TEST_F(RealService, RefreshesReuseTheirConnections) {
  const auto port = static_cast<std::uint16_t>(std::stoul(url.substr(url.rfind(':') + 1)));
  refresh_once();
  const int before = time_waits_on(port);
  for (int i = 0; i < 10; ++i) refresh_once();
  ASSERT_TRUE(ctx.shared->last_snapshot.get().status);
  EXPECT_LE(time_waits_on(port) - before, 4);
}

TEST_F(RealService, PagePauseAndMotionArePublishedAndAdoptedBack) {
  ASSERT_TRUE(ui_routes_built());
  clear_recorded_cues();
  window.select_page("MEMORY");
  window.press_pause();
  window.press_motion();
  ASSERT_TRUE(settle([&] {
    auto ui = ctx.shared->last_snapshot.get().ui;
    return ui && ui->page == "MEMORY" && ui->paused && ui->low_motion;
  }));
  auto state = ctx.shared->state.get();
  EXPECT_EQ(state.page, "MEMORY");
  EXPECT_TRUE(state.paused);
  EXPECT_TRUE(state.low_motion);

  // The service stores the canonical page: "SETTINGS" comes back as "POWER", with a second cue. The
  // refreshes the three changes above started end first: one that read the page before the new
  // selection reached the service would bring "MEMORY" back for a moment, with a cue of its own.
  quiet();
  clear_recorded_cues();
  window.select_page("SETTINGS");
  ASSERT_TRUE(settle([&] { return ctx.shared->state.get().page == "POWER"; }));
  EXPECT_EQ(recorded_cues().played, (std::vector{sounds::SoundCue::tab(113), sounds::SoundCue::tab(141)}));
  ASSERT_TRUE(settle([&] { return window.text(TextProperty::current_page) == "POWER"; }));
}

TEST_F(RealService, AUiExitCommandClosesTheDashboardWithStatusZero) {
  ASSERT_TRUE(ui_routes_built());
  TempDir out;
  const auto window_log = out.path() / "window.log";
  ChildProcess desktop(KIV_DESKTOP_FAKE_WINDOW_BINARY, {},
                       {"HOME=" + home.path().string(), "KIV_HOME=" + home.path().string(), "KIV_SOUNDS=off",
                        "KIV_LOCAL_URL=" + url, "KIV_FAKE_WINDOW_CLOSE_MS=60000",
                        "KIV_FAKE_WINDOW_LOG=" + window_log.string()},
                       out.path());
  // The exit is asked for once the dashboard shows its first answer from the service.
  ASSERT_TRUE(settle([&] { return read_file(window_log).find("notice_text=desk") != std::string::npos; }))
      << read_file(window_log);
  http::ClientRequest command;
  command.method = "POST";
  command.url = url + "/v1/ui/command";
  command.headers.add("Authorization", "Bearer " + token);
  command.headers.add("Content-Type", "application/json");
  command.body = R"({"text":"exit"})";
  auto reply = kiv::testing::fetch_blocking(*http::Client::create(), command);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200u) << reply->body;
  // Within one timer tick.
  EXPECT_EQ(desktop.wait(8s), 0) << desktop.err();
}

}  // namespace
}  // namespace kiv::desktop::test

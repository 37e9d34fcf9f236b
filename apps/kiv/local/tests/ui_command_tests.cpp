// Control intents carried out in-process, where several clients change the UI state at once.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "helpers.hpp"
#include "local/loops/ui_command.hpp"

namespace kiv::local {
namespace {

class UiCommand : public test::Home {};

// Each step reads the volume and stores the next one in one hold of the status lock: no step is lost.
TEST_F(UiCommand, ConcurrentVolumeStepsAreNeverLost) {
  api::UiStatePatch quiet;
  quiet.volume = 0;
  state_.apply_ui_patch(quiet);
  constexpr int kThreads = 8;
  constexpr int kSteps = 12;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < kSteps; ++i) {
        api::ControlIntent up = api::VolumeIntent{std::nullopt, 1};
        auto done = test::run(run_ui_command(state_, up));
        ASSERT_TRUE(done);
        ASSERT_TRUE(done->success);
      }
    });
  }
  for (auto& t : threads) t.join();
  auto ui = state_.ui_state();
  EXPECT_EQ(unsigned{ui.volume}, unsigned{kThreads * kSteps});
  EXPECT_EQ(ui.revision, 1u + kThreads * kSteps);
}

}  // namespace
}  // namespace kiv::local

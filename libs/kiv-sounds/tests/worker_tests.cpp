/*
 * Drives the player choice, the worker loop and the cue queue with a fake output, so no sound is
 * played. The fake answers from scripted tables and records the calls it gets, while a sink on the
 * worker's logger captures the exact log lines. Each request can carry a promise, and the tests
 * watch its future to see when the request is done. The worker returns only after the sender is
 * destroyed, so a test must end the sender before it joins the worker or calls it directly.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kiv-sounds/sound_worker.hpp"
#include "kiv-sounds/synth.hpp"
#include "log/log.hpp"

namespace kiv::sounds {
namespace {

using namespace std::chrono_literals;

// Answers probes from a table and records every probe and play.
struct FakeOutput : CueOutput {
  std::map<CuePlayer, bool> found;
  std::vector<PlayOutcome::Kind> outcomes;  // one per play, in order; played when exhausted
  std::vector<CuePlayer> probed;
  std::vector<std::pair<CuePlayer, std::string>> played;
  std::vector<std::chrono::milliseconds> limits;

  bool probe(CuePlayer player) override {
    probed.push_back(player);
    // operator[] adds a missing player as false, so an empty table means that no player answers.
    return found[player];
  }
  PlayOutcome play(CuePlayer player, std::string_view pcm, std::chrono::milliseconds limit) override {
    // The bytes are copied because the view need not outlive this call.
    played.emplace_back(player, std::string(pcm));
    limits.push_back(limit);
    // Taken after the push, so the first play has index 0 and reads outcomes[0].
    const std::size_t n = played.size() - 1;
    // The text "gone" comes back with every outcome, but the expected log shows it only for the
    // failures.
    return {n < outcomes.size() ? outcomes[n] : PlayOutcome::Kind::played, "gone"};
  }
};

// The worker's log lines, level and text, one a line.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_)) {
    sink_->set_pattern("%l %v");
    // The lines about single cues are at debug level and would be missing under the "info" filter.
    log::set_filter("kiv_sounds=debug");
    log::get(kLogTarget)->sinks().push_back(sink_);
  }
  // The logger outlives this object, so the sink must be detached before the stream it writes to
  // is destroyed. The filter is set to "info", not to whatever it was before.
  ~LogCapture() {
    auto& sinks = log::get(kLogTarget)->sinks();
    std::erase(sinks, sink_);
    log::set_filter("info");
  }
  // Reads the stream without the sink's lock, so call it once the worker has finished.
  std::string text() const { return lines_.str(); }

 private:
  // Must stay declared before sink_, which holds a reference to it: members are built in this
  // order and destroyed in reverse.
  std::ostringstream lines_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST(SoundWorker, ChoosesTheFirstPlayerThatAnswersInProbeOrder) {
  using P = CuePlayer;
  struct Case {
    std::map<P, bool> found;
    std::optional<P> chosen;
    std::vector<P> probed;
  };
  const std::vector<Case> cases = {
      {{{P::pw_play, true}, {P::paplay, true}}, P::pw_play, {P::pw_play}},
      {{{P::paplay, true}, {P::aplay, true}}, P::paplay, {P::pw_play, P::paplay}},
      {{{P::aplay, true}}, P::aplay, {P::pw_play, P::paplay, P::aplay}},
      {{}, std::nullopt, {P::pw_play, P::paplay, P::aplay}},
  };
  for (const auto& c : cases) {
    // A fresh output for each case, so that the recorded probes do not add up across cases.
    FakeOutput output;
    output.found = c.found;
    EXPECT_EQ(choose_player(output, *log::get(kLogTarget)), c.chosen);
    // Probing stops at the first answer: in the first case paplay would answer too, but only
    // pw_play is asked.
    EXPECT_EQ(output.probed, c.probed);
  }
}

TEST(SoundWorker, ServesRequestsInOrderAndSignalsEachWhenDone) {
  LogCapture captured;
  FakeOutput output;
  output.found[CuePlayer::paplay] = true;
  // Two outcomes for three plays: the third falls back to played.
  output.outcomes = {PlayOutcome::Kind::could_not_start, PlayOutcome::Kind::pipe_closed};
  CueChannel channel = make_cue_channel();
  std::vector<std::future<void>> done;
  for (SoundCue cue : {SoundCue::tab(1), SoundCue::tab(2), SoundCue::launch()}) {
    std::promise<void> p;
    // The future has to be taken before the promise is moved into the request.
    done.push_back(p.get_future());
    // All three requests are queued before the worker starts, so the order seen does not depend on
    // thread timing.
    ASSERT_TRUE(channel.sender.send({cue, std::move(p)}));
  }
  std::thread worker([&] { sound_worker(std::move(channel.receiver), output, log::get(kLogTarget)); });
  // The first two plays fail, yet their futures become ready too: a failed cue does not leave its
  // waiter hanging.
  for (auto& d : done) EXPECT_EQ(d.wait_for(5s), std::future_status::ready);
  {
    // Moving the sender into this block destroys it at the closing brace. Left in channel it would
    // live to the end of the test, and the join below would never return.
    CueSender gone = std::move(channel.sender);
  }
  worker.join();  // the worker ends once the sender is gone

  // A player that could not start or closed its input is tried again for the next cue, without a new probe.
  EXPECT_EQ(output.probed, (std::vector{CuePlayer::pw_play, CuePlayer::paplay}));
  ASSERT_EQ(output.played.size(), 3u);
  EXPECT_EQ(output.played[0].second, pcm_bytes(synth_cue(SoundCue::tab(1))));
  EXPECT_EQ(output.played[1].second, pcm_bytes(synth_cue(SoundCue::tab(2))));
  EXPECT_EQ(output.played[2].second, pcm_bytes(synth_cue(SoundCue::launch())));
  for (const auto& [player, pcm] : output.played) EXPECT_EQ(player, CuePlayer::paplay);
  // The limit grows with the cue: the launch cue has 22080 samples more than a tab cue and gets
  // 460 ms more.
  EXPECT_EQ(output.limits, (std::vector<std::chrono::milliseconds>{3160ms, 3160ms, 3620ms}));
  EXPECT_EQ(captured.text(),
            "info quorvex sound backend ready player=paplay\n"
            "debug playing quorvex cue cue=tab\n"
            "debug quorvex cue player could not start player=paplay error=gone\n"
            "debug playing quorvex cue cue=tab\n"
            "debug quorvex cue pipe closed player=paplay error=gone\n"
            "debug playing quorvex cue cue=launch\n");
}

TEST(SoundWorker, WithoutAPlayerRequestsAreAcknowledgedWithoutPlaying) {
  LogCapture captured;
  FakeOutput output;
  CueChannel channel = make_cue_channel();
  std::promise<void> p;
  auto done = p.get_future();
  ASSERT_TRUE(channel.sender.send({SoundCue::launch(), std::move(p)}));
  {
    // The sender goes first because the worker runs on this thread and would otherwise not return.
    // The request already queued is still served.
    CueSender gone = std::move(channel.sender);
  }
  sound_worker(std::move(channel.receiver), output, log::get(kLogTarget));
  // A zero wait is enough, since the worker has already returned.
  EXPECT_EQ(done.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(output.played.empty());
  EXPECT_EQ(captured.text(), "debug no local audio player found; quorvex cues stay silent\n");
}

TEST(CueQueue, ASendAfterTheReceiverEndedFailsAndQueuedRequestsWakeTheirWaiters) {
  CueChannel channel = make_cue_channel();
  std::promise<void> queued;
  auto queued_done = queued.get_future();
  ASSERT_TRUE(channel.sender.send({SoundCue::tab(0), std::move(queued)}));
  {
    // Destroying the receiver also destroys the queued request and the promise inside it.
    CueReceiver gone = std::move(channel.receiver);
  }
  EXPECT_EQ(queued_done.wait_for(0s), std::future_status::ready);
  // A promise destroyed without a value makes its future ready with a broken-promise error, so a
  // waiter wakes and can tell this from a cue that was served.
  EXPECT_THROW(queued_done.get(), std::future_error);
  EXPECT_FALSE(channel.sender.send({SoundCue::tab(1), std::nullopt}));
}

}  // namespace
}  // namespace kiv::sounds

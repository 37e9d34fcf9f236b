/*
 * Runs cues through fake players and checks what the players received, what was logged and how
 * long callers waited. The Playback tests start the driver as a fresh process for each run, since
 * the chosen player and the reading of KIV_SOUNDS last as long as the process. The PlayerProcesses
 * tests call player_processes() directly in this process, with PATH pointed at the test's
 * directory.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "fake_players.hpp"
#include "kiv-sounds/player_process.hpp"
#include "kiv-sounds/synth.hpp"

namespace kiv::sounds::test {
namespace {

const std::string kPwPlayArgs =
    "-a|--rate|48000|--channels|1|--format|s16|--volume|0.28|--media-role|alert|-|";
const std::string kPaplayArgs = "--raw|--format=s16le|--rate=48000|--channels=1|--volume=18000|-|";
const std::string kAplayArgs = "-q|-f|S16_LE|-r|48000|-c|1|-|";

// Volume 70 is held for every sample; the tests expect a driver with no volume step to produce the
// same bytes.
std::string unity_pcm(SoundCue cue) {
  return pcm_bytes(synth_cue(cue, [](std::size_t) -> std::uint8_t { return 70; }));
}

std::vector<std::string> verbs_of(const std::vector<Line>& lines, const std::string& name) {
  std::vector<std::string> verbs;
  for (const auto& l : lines)
    if (l.name == name) verbs.push_back(l.verb);
  return verbs;
}

// The target in front and the newline behind make the whole message count, not just a part of it.
bool logged(const DriverRun& run, const std::string& line) {
  return run.err.find(" kiv_sounds: " + line + "\n") != std::string::npos;
}

TEST(Playback, ProbesInOrderAndPlaysThroughTheFirstPlayerFound) {
  struct Case {
    int pw_play, paplay, aplay;  // exit codes of "--version"
    std::string chosen, args;
    std::vector<std::string> probed;
  };
  // In the second case pw-play's nonzero exit passes the turn to paplay, whose success ends the
  // search, so aplay is not probed.
  const std::vector<Case> cases = {
      {0, 0, 0, "pw-play", kPwPlayArgs, {"pw-play"}},
      {1, 0, 0, "paplay", kPaplayArgs, {"pw-play", "paplay"}},
      {3, 2, 0, "aplay", kAplayArgs, {"pw-play", "paplay", "aplay"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    PlayerDir dir;
    dir.add({.name = "pw-play", .version_exit = c.pw_play});
    dir.add({.name = "paplay", .version_exit = c.paplay});
    dir.add({.name = "aplay", .version_exit = c.aplay});
    const DriverRun run = run_driver(dir, {"wait:launch"});
    ASSERT_TRUE(run.status.success()) << run.err;

    std::vector<Line> lines = dir.calls();
    std::vector<std::string> probed;
    for (const auto& l : lines) {
      if (l.verb != "version") continue;
      probed.push_back(l.name);
      const std::string args = l.name == "pw-play"  ? kPwPlayArgs
                               : l.name == "paplay" ? kPaplayArgs
                                                    : kAplayArgs;
      // The probe carries the full playback arguments with "--version" added last, which is how
      // the fake tells it from a playback.
      EXPECT_EQ(l.rest, args + "--version|");
    }
    EXPECT_EQ(probed, c.probed);
    const auto start = std::ranges::find(lines, std::string("start"), &Line::verb);
    ASSERT_NE(start, lines.end());
    EXPECT_EQ(start->name, c.chosen);
    EXPECT_EQ(start->rest, "1 " + c.args);
    EXPECT_EQ(std::ranges::count(lines, std::string("start"), &Line::verb), 1);

    const std::string pcm = dir.pcm(c.chosen, 1);
    // 0.62 s at 48000 samples per second is 29760 samples of two bytes each.
    EXPECT_EQ(pcm.size(), 59520u);
    EXPECT_EQ(pcm.substr(0, 2), std::string(2, '\0'));
    // Comparing inside EXPECT_TRUE keeps tens of kilobytes of raw samples out of a failure
    // message.
    EXPECT_TRUE(pcm == unity_pcm(SoundCue::launch()));
    EXPECT_TRUE(logged(run, "quorvex sound backend ready player=" + c.chosen)) << run.err;
    EXPECT_TRUE(logged(run, "playing quorvex cue cue=launch")) << run.err;
  }
}

// An off word counts only as a whole, in any letter case, with white space around it ignored,
// Unicode spaces included. "nope" and "offline" merely begin like off words, so they leave cues
// on, as do blank values and a byte that is not valid UTF-8.
TEST(Playback, KivSoundsIsReadOnceAndSwitchesCuesOffOnlyForItsOffWords) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const std::vector<Case> cases = {
      {"FALSE", false},
      {" off ", false},
      {"disabled", false},
      {"\tNo\n", false},
      {"0", false},
      {"None", false},
      {"\u00a0off\u3000", false},
      {std::nullopt, true},
      {"", true},
      {" \t ", true},
      {"1", true},
      {"yes", true},
      {"nope", true},
      {"offline", true},
      {"\xff", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "[" + *c.value + "]" : "unset");
    PlayerDir dir;
    dir.add({.name = "pw-play"});
    const DriverRun run = run_driver(dir, {"wait:tab:0"}, c.value);
    ASSERT_TRUE(run.status.success()) << run.err;
    EXPECT_EQ(logged(run, "KIV_SOUNDS disables quorvex cues"), !c.on) << run.err;
    // With cues switched off, not even a probe is started.
    EXPECT_EQ(dir.calls().empty(), !c.on);
    ASSERT_EQ(run.waited_ms.size(), 1u);
    if (c.on) {
      EXPECT_TRUE(dir.pcm("pw-play", 1) == unity_pcm(SoundCue::tab(0)));
    } else {
      EXPECT_LT(run.waited_ms[0], 500);
    }
  }

  // Changing the variable after the first cue changes nothing in that process; at volume 0 the
  // player is still started, and fed silence.
  PlayerDir dir;
  dir.add({.name = "pw-play"});
  const DriverRun run = run_driver(dir, {"wait:tab:0", "setenv:off", "volume:0", "wait:tab:1"});
  // A tab cue lasts 0.16 s, which is 7680 samples or 15360 bytes.
  EXPECT_TRUE(dir.pcm("pw-play", 2) == std::string(15360, '\0'));
  EXPECT_FALSE(logged(run, "KIV_SOUNDS disables quorvex cues"));
}

// Each playback goes on for 0.2 s after reading its input, so if two ran at once, "start 2" would
// be logged ahead of "end 1".
TEST(Playback, QuickCuesPlayOneAfterAnotherInOrder) {
  PlayerDir dir;
  dir.add({.name = "pw-play", .plays = {"slow"}});
  // The last wait also covers the two queued cues, because requests are served in order; without
  // it the driver could exit while they were pending.
  const DriverRun run = run_driver(dir, {"play:tab:0", "play:tab:1", "wait:tab:2", "threads"});
  ASSERT_TRUE(run.status.success()) << run.err;
  EXPECT_EQ(std::ranges::count(run.threads, std::string("kiv-sounds")), 1);
  std::vector<Line> lines = dir.calls();
  std::erase_if(lines, [](const Line& l) { return l.verb == "version" || l.verb == "answered"; });
  std::vector<std::string> order;
  // Taking one character as the playback number works up to nine playbacks.
  for (const auto& l : lines) order.push_back(l.verb + " " + l.rest.substr(0, 1));
  EXPECT_EQ(order, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"}));
  EXPECT_TRUE(dir.pcm("pw-play", 1) == unity_pcm(SoundCue::tab(0)));
  EXPECT_TRUE(dir.pcm("pw-play", 2) == unity_pcm(SoundCue::tab(1)));
  EXPECT_TRUE(dir.pcm("pw-play", 3) == unity_pcm(SoundCue::tab(2)));
}

// The 0.5 s that aplay takes to answer is the yardstick: queueing must take less, the first wait
// must include most of it, and the second wait comes after probing is over.
TEST(Playback, WaitingEndsWhenTheProbeFindsNoPlayer) {
  PlayerDir dir;
  dir.add({.name = "pw-play", .version_exit = 1});
  dir.add({.name = "paplay", .version_exit = 127});
  dir.add({.name = "aplay", .version_exit = 1, .before_answer = "/bin/sleep 0.5"});
  const DriverRun run = run_driver(dir, {"play:tab:0", "wait:launch", "wait:tab:1"});
  ASSERT_TRUE(run.status.success()) << run.err;
  // Queueing never waits for the probe, which runs on the worker.
  ASSERT_EQ(run.queued_ms.size(), 1u);
  EXPECT_LT(run.queued_ms[0], 300);
  ASSERT_EQ(run.waited_ms.size(), 2u);
  EXPECT_GE(run.waited_ms[0], 300);
  // This is below the 2 s a caller waits at most, so the wait ended because the worker answered
  // and not because time ran out.
  EXPECT_LT(run.waited_ms[0], 1900);
  EXPECT_LT(run.waited_ms[1], 500);
  EXPECT_TRUE(logged(run, "no local audio player found; quorvex cues stay silent")) << run.err;
  EXPECT_EQ(std::ranges::count(dir.calls(), std::string("start"), &Line::verb), 0);
  EXPECT_EQ(std::ranges::count(dir.calls(), std::string("version"), &Line::verb), 3);
}

// pw-play is killed at the 2 s probe limit, about when the first wait gives up. The second wait
// keeps the driver alive until paplay has been given both cues.
TEST(Playback, AHungProbeIsKilledAndCountsAsNotFound) {
  PlayerDir dir;
  dir.add({.name = "pw-play", .before_answer = "exec /bin/sleep 1000"});
  dir.add({.name = "paplay"});
  const DriverRun run = run_driver(dir, {"wait:launch", "wait:tab:1"});
  ASSERT_TRUE(run.status.success()) << run.err;
  EXPECT_TRUE(logged(run, "quorvex sound backend ready player=paplay")) << run.err;
  EXPECT_TRUE(dir.pcm("paplay", 1) == unity_pcm(SoundCue::launch()));
  EXPECT_TRUE(dir.pcm("paplay", 2) == unity_pcm(SoundCue::tab(1)));
  const std::vector<Line> lines = dir.calls();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(verbs_of(lines, "pw-play"), std::vector<std::string>{"version"});
  // Probing starts with pw-play, so the first line holds the process id of the hung probe.
  EXPECT_FALSE(testing::alive(lines.front().pid));
}

// The tab cue's player may run for 160 + 3000 = 3160 ms. The first wait gives up at 2 s, so the
// second begins with the hung player still running and lasts until it is killed and the next cue
// has played.
TEST(Playback, AHungPlayerIsKilledAndTheNextCuePlays) {
  PlayerDir dir;
  dir.add({.name = "pw-play", .plays = {"hang", "read"}});
  const DriverRun run = run_driver(dir, {"wait:tab:0", "wait:tab:1"});
  ASSERT_TRUE(run.status.success()) << run.err;
  ASSERT_EQ(run.waited_ms.size(), 2u);
  // The caller waits 2 s at the most, though the cue is still playing.
  EXPECT_GE(run.waited_ms[0], 1990);
  EXPECT_LT(run.waited_ms[0], 2600);
  EXPECT_TRUE(dir.pcm("pw-play", 2) == unity_pcm(SoundCue::tab(1)));
  const std::vector<Line> lines = dir.calls();
  const auto hung = std::ranges::find(lines, std::string("start"), &Line::verb);
  ASSERT_NE(hung, lines.end());
  EXPECT_FALSE(testing::alive(hung->pid));
  // The single "end" belongs to the second playback, as the hung one does not get that far.
  EXPECT_EQ(verbs_of(lines, "pw-play"),
            (std::vector<std::string>{"version", "answered", "start", "start", "end"}));
}

// paplay deletes its own script while answering the probe, so it is chosen but can't be started
// afterwards. The failed start does not send the worker back to probing.
TEST(Playback, APlayerGoneAfterTheProbeIsTriedAgainForEveryCue) {
  PlayerDir dir;
  dir.add({.name = "pw-play", .version_exit = 1});
  dir.add({.name = "paplay", .before_answer = "/bin/rm -f \"$0\""});
  const DriverRun run = run_driver(dir, {"wait:launch", "wait:tab:1"});
  ASSERT_TRUE(run.status.success()) << run.err;
  const std::string line =
      "quorvex cue player could not start player=paplay error=No such file or directory\n";
  std::size_t count = 0;
  for (auto at = run.err.find(line); at != std::string::npos; at = run.err.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 2u) << run.err;
  // Never probed again.
  EXPECT_EQ(std::ranges::count(dir.calls(), std::string("version"), &Line::verb), 2);
}

// The launch cue's 59520 bytes fit in a default 64 KiB Linux pipe, so the write can finish before
// the player closes its end. If it comes later it fails, and a SIGPIPE ending the driver would
// show in the exit status.
TEST(Playback, APlayerThatEndsWithoutReadingNeitherKillsTheProgramNorStopsTheCues) {
  PlayerDir dir;
  dir.add({.name = "pw-play", .plays = {"exit", "read"}});
  const DriverRun run = run_driver(dir, {"wait:launch", "wait:tab:1"});
  ASSERT_TRUE(run.status.success()) << run.status.text() << "\n" << run.err;
  EXPECT_TRUE(dir.pcm("pw-play", 2) == unity_pcm(SoundCue::tab(1)));
  // Whether the write lands before the player is gone depends on timing; if it fails, it says so.
  if (run.err.find("quorvex cue pipe closed") != std::string::npos) {
    EXPECT_TRUE(logged(run, "quorvex cue pipe closed player=pw-play error=Broken pipe")) << run.err;
  }
}

TEST(Playback, TheProgramEndsNormallyWhileItsCueIsStillUnderWay) {
  PlayerDir dir;
  dir.add({.name = "pw-play", .before_answer = "/bin/sleep 0.3", .plays = {"slow"}});
  // Ending while the player is looked for, and while the cue plays.
  for (const char* last : {"play:launch", "sleep:400"}) {
    // Looking for the player takes 0.3 s, so the first run exits during the probe. In the second,
    // 400 ms falls within the 0.2 s that the slow player sleeps after reading.
    const DriverRun run = run_driver(dir, {"play:launch", last});
    EXPECT_TRUE(run.status.success()) << run.status.text() << "\n" << run.err;
  }
}

TEST(Playback, PlayersInheritNeitherDescriptorsNorSignalSettingsOfTheProgram) {
  PlayerDir dir;
  dir.add({.name = "pw-play", .plays = {"inspect"}});
  // The hostile step comes first, so its settings are in place before a player is started.
  const DriverRun run = run_driver(dir, {"hostile", "wait:tab:0"});
  ASSERT_TRUE(run.status.success()) << run.err;
  // No "fd50 open" line; nothing blocked; nothing ignored but glibc's two internal signals (32, 33).
  const std::string seen = dir.inherited("pw-play", 1);
  // Both lines have 7 + 1 + 16 + 1 = 25 characters, newline included; an "fd50 open" line would
  // add to the 50.
  ASSERT_EQ(seen.size(), 50u) << seen;
  EXPECT_EQ(seen.substr(0, 33), "SigBlk:\t0000000000000000\nSigIgn:\t") << seen;
  // Signal n is bit n - 1, so the mask drops bits 31 and 32, while an ignored SIGPIPE (13) would
  // show as 0x1000.
  EXPECT_EQ(std::stoull(seen.substr(33, 16), nullptr, 16) & ~0x180000000ull, 0u) << seen;
  EXPECT_TRUE(dir.pcm("pw-play", 1) == unity_pcm(SoundCue::tab(0)));
}

// This process's PATH for the players started in a test.
class ScopedPath {
 public:
  // The old value is copied before setenv, which may invalidate the string getenv returned. getenv
  // gives null for an unset PATH, from which a std::string can't be built, so that case is kept as
  // an empty string.
  explicit ScopedPath(const std::filesystem::path& dir)
      : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", dir.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// More bytes than a pipe holds, so that the write has to wait for the player.
const std::string kMoreThanAPipeHolds(1 << 20, 'x');

// SIGPIPE is at its default here: were it raised by the write, it would end the test program.
TEST(PlayerProcesses, AWriteIntoAPlayerThatEndedIsThePipeClosedOutcome) {
  PlayerDir dir;
  dir.add({.name = "aplay", .plays = {"exit"}});
  // Declared after dir and so destroyed before it: PATH is put back before the directory object
  // goes.
  ScopedPath path(dir.path());
  const PlayOutcome outcome =
      player_processes().play(CuePlayer::aplay, kMoreThanAPipeHolds, std::chrono::seconds(10));
  EXPECT_EQ(outcome.kind, PlayOutcome::Kind::pipe_closed);
  EXPECT_EQ(outcome.error, "Broken pipe");
}

// This player takes no input, so the write blocks until the kill at 300 ms closes the reading end.
// That is why running into the limit is reported as pipe_closed here.
TEST(PlayerProcesses, APlayerThatStopsTakingItsInputIsKilledAtItsLimit) {
  PlayerDir dir;
  dir.add({.name = "aplay", .plays = {"hang"}});
  ScopedPath path(dir.path());
  const auto start = std::chrono::steady_clock::now();
  const PlayOutcome outcome =
      player_processes().play(CuePlayer::aplay, kMoreThanAPipeHolds, std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(outcome.kind, PlayOutcome::Kind::pipe_closed);
  const std::vector<Line> lines = dir.calls();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(testing::alive(lines[0].pid));
}

// The directory holds no scripts, so the lookup on PATH fails. play reports that with the system's
// error text, probe as a plain false.
TEST(PlayerProcesses, APlayerNotOnThePathCannotStart) {
  PlayerDir dir;
  ScopedPath path(dir.path());
  const PlayOutcome outcome = player_processes().play(CuePlayer::paplay, "ab", std::chrono::seconds(1));
  EXPECT_EQ(outcome.kind, PlayOutcome::Kind::could_not_start);
  EXPECT_EQ(outcome.error, "No such file or directory");
  EXPECT_FALSE(player_processes().probe(CuePlayer::paplay));
}

}  // namespace
}  // namespace kiv::sounds::test

// Plays cues as its arguments say, so that each test case runs in a fresh process:
//   play:launch  play:tab:N  wait:launch  wait:tab:N  volume:N  sleep:MS  setenv:VALUE
//   threads: prints the name of every thread of this process
//   hostile: descriptor 50 left open across exec, SIGPIPE ignored, SIGUSR1 blocked in this thread
// Each play prints "queued <ms>" and each wait "waited <ms>" on standard output; log lines go to standard
// error.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "kiv-sounds/player.hpp"
#include "log/log.hpp"

namespace {

using kiv::sounds::SoundCue;

SoundCue parse_cue(std::string_view text) {
  if (text.starts_with("tab:"))
    return SoundCue::tab(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(4)))));
  return SoundCue::launch();
}

}  // namespace

int main(int argc, char** argv) {
  kiv::log::set_filter("kiv_sounds=debug");
  for (int i = 1; i < argc; ++i) {
    const std::string_view step = argv[i];
    const auto colon = step.find(':');
    const std::string_view verb = step.substr(0, colon);
    const std::string_view rest = colon == std::string_view::npos ? "" : step.substr(colon + 1);
    if (verb == "play" || verb == "wait") {
      const auto start = std::chrono::steady_clock::now();
      if (verb == "play") {
        kiv::sounds::play_cue(parse_cue(rest));
      } else {
        kiv::sounds::play_cue_and_wait(parse_cue(rest));
      }
      const auto took =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      std::printf("%s %lld\n", verb == "play" ? "queued" : "waited", static_cast<long long>(took.count()));
      std::fflush(stdout);
    } else if (verb == "threads") {
      for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::printf("thread %s\n", name.c_str());
      }
    } else if (verb == "volume") {
      kiv::sounds::set_cue_volume(static_cast<std::uint8_t>(std::stoi(std::string(rest))));
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(std::string(rest))));
    } else if (verb == "hostile") {
      ::dup2(::open("/dev/null", O_RDONLY), 50);
      ::signal(SIGPIPE, SIG_IGN);
      sigset_t usr1;
      sigemptyset(&usr1);
      sigaddset(&usr1, SIGUSR1);
      pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    } else if (verb == "setenv") {
      ::setenv("KIV_SOUNDS", std::string(rest).c_str(), 1);
    } else {
      std::fprintf(stderr, "unknown step %s\n", argv[i]);
      return 2;
    }
  }
  return 0;
}

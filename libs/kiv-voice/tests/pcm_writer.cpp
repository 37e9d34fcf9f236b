// A capture program for the tests and the benchmark: raw signed 16-bit little-endian mono PCM on
// standard output, as named=value arguments say.
//   mode=tone|silence|pattern|stall|exit   what to write (pattern: byte i is i * 7 mod 256)
//   rate=16000 frame_ms=20                 the frame size
//   frames=0                               frames to write, 0 for no end (tone, silence, pattern)
//   bytes=N                                write exactly N pattern bytes instead of frames
//   piece=0                                write in pieces of this many bytes, 1 ms apart (0: whole frames)
//   paced=1                                one frame per frame_ms (0: as fast as the reader takes them)
//   then=exit|stall                        after the last byte: end, or keep the output open silently
//   pid_file=PATH                          append this process's id and a newline at start
//   start_file=PATH                        append the steady clock's milliseconds and a newline at start

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

bool write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(1, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void stall() {
  while (true) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt{
      {"mode", "tone"}, {"rate", "16000"}, {"frame_ms", "20"}, {"frames", "0"},  {"bytes", ""},
      {"piece", "0"},   {"paced", "1"},    {"then", "exit"},   {"pid_file", ""}, {"start_file", ""}};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos || !opt.count(arg.substr(0, eq))) {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
    opt[arg.substr(0, eq)] = arg.substr(eq + 1);
  }
  ::signal(SIGPIPE, SIG_DFL);
  if (!opt["pid_file"].empty()) {
    if (FILE* f = std::fopen(opt["pid_file"].c_str(), "a")) {
      std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
      std::fclose(f);
    }
  }
  if (!opt["start_file"].empty()) {
    if (FILE* f = std::fopen(opt["start_file"].c_str(), "a")) {
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      std::fprintf(
          f, "%lld\n",
          static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
      std::fclose(f);
    }
  }
  const std::string mode = opt["mode"];
  if (mode == "exit") return 0;
  if (mode == "stall") stall();

  const long rate = std::stol(opt["rate"]);
  const long frame_ms = std::stol(opt["frame_ms"]);
  const std::size_t samples = static_cast<std::size_t>(rate * frame_ms / 1000);
  const long frames = std::stol(opt["frames"]);
  const std::size_t piece = std::stoul(opt["piece"]);
  const bool paced = opt["paced"] == "1";

  // One frame's bytes, made once: a 440 Hz tone at half scale, silence, or the byte pattern.
  std::vector<char> frame(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    std::int16_t s = 0;
    if (mode == "tone")
      s = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 440.0 * double(i) / double(rate)));
    frame[2 * i] = static_cast<char>(s & 0xff);
    frame[2 * i + 1] = static_cast<char>((s >> 8) & 0xff);
  }
  if (mode == "pattern") {
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>((i * 7) % 256);
  }

  auto write_piecewise = [&](const char* data, std::size_t size) {
    if (piece == 0) return write_all(data, size);
    for (std::size_t at = 0; at < size; at += piece) {
      if (!write_all(data + at, std::min(piece, size - at))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };

  if (!opt["bytes"].empty()) {
    std::size_t left = std::stoul(opt["bytes"]);
    std::vector<char> bytes(left);
    for (std::size_t i = 0; i < left; ++i) bytes[i] = static_cast<char>((i * 7) % 256);
    if (!write_piecewise(bytes.data(), bytes.size())) return 1;
  } else {
    auto next = std::chrono::steady_clock::now();
    for (long n = 0; frames == 0 || n < frames; ++n) {
      if (!write_piecewise(frame.data(), frame.size())) return 1;
      if (paced) {
        next += std::chrono::milliseconds(frame_ms);
        std::this_thread::sleep_until(next);
      }
    }
  }
  if (opt["then"] == "stall") stall();
  return 0;
}

// The event-stream line reader over 100,000 agent events: the stream text cut into large pieces, fed
// to the reader, each data line decoded and read as an event record the way kiv agent-events --follow
// does, beside splitting alone. Prints lines per second and what the reader and the process hold.
// Run by hand: build/bench/line_reader_bench.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "http/line_reader.hpp"
#include "json/api.hpp"
#include "kiv-api/agent.hpp"
#include "kiv-core/text.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEvents = 100'000;

// Resident set size in KiB, now.
long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

// The bytes the service writes for `count` events: name, id and data lines, an empty line, and a
// keep-alive comment every 100 events.
std::string stream_text(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) {
    kiv::api::EventRecord record;
    record.id = i;
    record.event =
        kiv::api::AgentProgress{"0f5c2a4e3d444a709b0e0d3c8ad7e2f1",
                                "edited src/module_" + std::to_string(i) + ".rs: größer als vorher",
                                {}};
    out += "event: agent\nid: " + std::to_string(i) + "\ndata: " + kiv::json::to_text(record) + "\n\n";
    if (i % 100 == 0) out += ":\n\n";
  }
  return out;
}

struct Figures {
  double seconds = 0;
  long lines = 0;
  long events = 0;
  std::size_t most_pending = 0;
  long rss_at_tenth = 0;
  long rss_at_end = 0;
};

Figures run(const std::string& text, std::size_t piece, bool decode) {
  Figures f;
  kiv::http::LineReader reader;
  const auto start = Clock::now();
  for (std::size_t at = 0; at < text.size(); at += piece) {
    reader.feed(std::string_view(text).substr(at, piece));
    f.most_pending = std::max(f.most_pending, reader.pending());
    while (auto line = reader.next_line()) {
      ++f.lines;
      if (!decode) continue;
      const std::string decoded = kiv::core::utf8_lossy(*line);
      if (!std::string_view(decoded).starts_with("data:")) continue;
      auto record = kiv::json::from_text<kiv::api::EventRecord>(
          kiv::core::trim_white_space(std::string_view(decoded).substr(5)));
      if (record) ++f.events;
    }
    if (f.rss_at_tenth == 0 && at >= text.size() / 10) f.rss_at_tenth = rss_kib();
  }
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.rss_at_end = rss_kib();
  return f;
}

}  // namespace

int main() {
  const std::string text = stream_text(kEvents);
  std::printf("stream: %d events, %zu bytes\n", kEvents, text.size());
  std::printf("%-10s %-8s %12s %14s %10s %14s %14s\n", "piece", "decode", "lines/s", "events/s", "events",
              "most pending", "RSS 10%->100%");
  for (std::size_t piece : {std::size_t{16} * 1024, std::size_t{64} * 1024, std::size_t{1024} * 1024}) {
    for (bool decode : {false, true}) {
      Figures best;
      for (int round = 0; round < 5; ++round) {
        Figures f = run(text, piece, decode);
        if (round == 0 || f.seconds < best.seconds) best = f;
      }
      std::printf("%-10zu %-8s %12.0f %14.0f %10ld %12zu B %7ld->%ld KiB\n", piece, decode ? "yes" : "no",
                  best.lines / best.seconds, best.events / best.seconds, best.events, best.most_pending,
                  best.rss_at_tenth, best.rss_at_end);
    }
  }
  return 0;
}

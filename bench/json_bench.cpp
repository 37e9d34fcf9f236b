// Reading and writing a 500-event push body through the record layer, beside nlohmann::json::parse of
// the same bytes. Run: build/bench/json_bench  (reports bytes_per_second for each).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "kiv-sync/event.hpp"

namespace {

using namespace kiv;

struct PushBody {
  std::vector<sync::NewEvent> events;
};
constexpr auto describe(json::tag<PushBody>) {
  return json::record<PushBody>("PushRequest", json::required("events", &PushBody::events));
}

// About 2 KB of payload per event: a message with a long content and a few metadata members.
std::string make_body() {
  PushBody body;
  std::string content;
  for (int i = 0; i < 28; ++i)
    content += "The quick brown fox jumps over the lazy dog, caf\xc3\xa9 \"quoted\"\n";
  for (int i = 0; i < 500; ++i) {
    sync::NewEvent e;
    e.event_id = core::new_id();
    e.entity_type = "message";
    e.entity_id = core::new_id();
    e.op = sync::EventOp::Create;
    e.hlc_wall_ms = 1'700'000'000'000 + i;
    e.hlc_counter = static_cast<std::uint32_t>(i % 7);
    e.payload = json::Value::object({{"conversation_id", core::new_id().to_string()},
                                     {"role", "user"},
                                     {"content", content},
                                     {"client_time", "2026-12-15T08:20:21.125Z"},
                                     {"tags", json::Value::array({"a", "b", 3, 4.5, true, nullptr})}});
    body.events.push_back(std::move(e));
  }
  return json::to_text(json::to_value(body));
}

const std::string& body() {
  static const std::string b = make_body();
  return b;
}

void RecordRead(benchmark::State& state) {
  const auto& text = body();
  for (auto _ : state) {
    auto r = json::from_text<PushBody>(text);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(RecordRead);

void NlohmannParse(benchmark::State& state) {
  const auto& text = body();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(NlohmannParse);

void RecordWrite(benchmark::State& state) {
  auto parsed = json::from_text<PushBody>(body());
  for (auto _ : state) {
    std::string out = json::to_text(*parsed);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(RecordWrite);

void NlohmannDump(benchmark::State& state) {
  auto v = nlohmann::json::parse(body());
  for (auto _ : state) {
    std::string out = v.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(NlohmannDump);

}  // namespace

BENCHMARK_MAIN();

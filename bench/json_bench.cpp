// Reading and writing a 500-event push body through the record layer, beside nlohmann::json::parse of
// the same bytes; and stored event payloads (PostgreSQL's jsonb text) rewritten into the compact form.
// Run: build/bench/json_bench  (reports bytes_per_second for each; the Compact cases time one payload).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>

#include "json/api.hpp"
#include "json/compact.hpp"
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

// Payloads as PostgreSQL prints jsonb: ", " and ": " between tokens, keys shorter first (so rarely in
// the writer's byte order), string values of 20 to 400 bytes with a few escapes and accented letters.
std::vector<std::string> make_stored_payloads() {
  std::mt19937_64 rng(7);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::string_view words[] = {"the",         "quick",          "brown",   "fox",
                                    "jumps",       "over",           "lazy",    "dog",
                                    "caf\xc3\xa9", "\\\"quoted\\\"", "line\\n", "42"};
  auto text = [&](std::size_t min, std::size_t max) {
    const std::size_t size = min + pick(max - min + 1);
    std::string s = "\"";
    while (s.size() < size) (s += words[pick(std::size(words))]) += ' ';
    return s + '"';
  };
  std::vector<std::string> payloads;
  for (int i = 0; i < 64; ++i) {
    std::vector<std::pair<std::string, std::string>> members = {
        {"role", text(20, 24)},
        {"tags", "[\"a\", \"b\", " + std::to_string(pick(1000)) + ", true, null]"},
        {"content", text(100, 400)},
        {"client_time", "\"2026-12-15T08:20:21.125Z\""},
        {"conversation_id", "\"0193e6a4-7b1c-7d2e-9f30-" + std::to_string(100000000000 + pick(1000)) + "\""},
        {"summary", text(20, 120)}};
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
      return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
    });
    std::string p = "{";
    for (const auto& [key, value] : members) {
      if (p.size() > 1) p += ", ";
      p += "\"" + key + "\": " + value;
    }
    payloads.push_back(p + "}");
  }
  return payloads;
}

const std::vector<std::string>& stored_payloads() {
  static const std::vector<std::string> p = make_stored_payloads();
  return p;
}

template <class Rewrite>
void run_stored(benchmark::State& state, Rewrite rewrite) {
  const auto& payloads = stored_payloads();
  std::string out;
  std::size_t next = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const auto& p = payloads[next];
    next = (next + 1) % payloads.size();
    out.clear();
    if (!rewrite(out, p)) state.SkipWithError("payload refused");
    benchmark::DoNotOptimize(out.data());
    bytes += static_cast<std::int64_t>(p.size());
  }
  state.SetBytesProcessed(bytes);
}

void CompactStoredPayload(benchmark::State& state) {
  run_stored(state, [](std::string& out, const std::string& p) { return json::append_compact(out, p); });
}
BENCHMARK(CompactStoredPayload);

// The same payloads read into a value and written again: what a refused text costs.
void CompactStoredPayloadTheLongWay(benchmark::State& state) {
  run_stored(state, [](std::string& out, const std::string& p) {
    auto v = json::parse_value(p);
    if (v) json::append_text(out, *v);
    return v.has_value();
  });
}
BENCHMARK(CompactStoredPayloadTheLongWay);

// The floor: the payload's bytes copied as they stand.
void CompactStoredPayloadCopy(benchmark::State& state) {
  run_stored(state, [](std::string& out, const std::string& p) {
    out += p;
    return true;
  });
}
BENCHMARK(CompactStoredPayloadCopy);

}  // namespace

BENCHMARK_MAIN();

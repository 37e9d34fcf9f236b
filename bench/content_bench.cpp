// The local content writes run in-process on a temporary home: one message (with extraction), one memory
// add and one file version per iteration, each a whole write transaction and a push attempt.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <string>

#include "kiv-home/identity.hpp"
#include "local/routes/handlers.hpp"
#include "testing/centre_double.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kiv;

// Gives each benchmark function call a home of its own, so records written by one do not slow or
// alter another.
struct BenchHome {
  fs::path dir;
  local::LocalState state;

  BenchHome() {
    std::string pattern = (fs::temp_directory_path() / "kiv-content-bench.XXXXXX").string();
    // mkdtemp replaces the X's in place, which is why it gets a mutable string and dir is set only
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    state = local::LocalState::create(dir / "home", kiv::testing::unavailable_centres()).value();
    home::Identity identity{"c2VjcmV0",   "bench",      "linux",        core::new_id(),
                            std::nullopt, std::nullopt, core::now_utc()};
    if (!home::save_identity(state.home, identity)) throw std::runtime_error("could not save the identity");
  }
  ~BenchHome() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Uses a new io_context per call; run() returns when no work is left, so the future is ready by
// then. get() rethrows whatever the handler threw.
http::Response run(boost::asio::awaitable<http::Response> task) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return future.get();
}

// A refused write reports the reply body as the benchmark's error, so failures are not passed off
// as timings.
void check(benchmark::State& st, const http::Response& reply) {
  if (reply.status != 200) st.SkipWithError(reply.body.c_str());
}

void BM_Message(benchmark::State& st) {
  BenchHome home;
  for (auto _ : st) {
    check(st, run(local::send_message(home.state,
                                      api::SendMessageRequest{"my name is Ada. I prefer tea", {}, {}})));
  }
}
BENCHMARK(BM_Message);

void BM_MemoryAdd(benchmark::State& st) {
  BenchHome home;
  std::uint64_t i = 0;
  for (auto _ : st) {
    // Keys cycle through key0 to key63, so later passes reuse existing keys. Braces evaluate left
    // to right, so the value is already incremented: the first pass stores 1 under key0, the 65th
    // stores 65 there.
    api::MemoryAddRequest body{"fact", "key" + std::to_string(i++ % 64), json::Value(i), std::nullopt,
                               std::nullopt};
    check(st, run(local::add_memory(home.state, std::move(body))));
  }
}
BENCHMARK(BM_MemoryAdd);

void BM_FileVersion(benchmark::State& st) {
  BenchHome home;
  // One id for the whole loop, so every pass registers content for the same file.
  const auto id = core::new_id();
  // Lengths must be multiples of 4 to be valid base64 without padding; 4096 characters decode to
  // 3072 bytes.
  const std::string content(static_cast<std::size_t>(st.range(0)), 'A');  // base64 of 3/4 as many bytes
  for (auto _ : st) {
    api::FileRegisterRequest body{
        "f", id, content, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}};
    check(st, run(local::register_file(home.state, std::move(body))));
  }
  // Throughput counts the base64 characters sent, not the decoded bytes.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_FileVersion)->Arg(4096)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();

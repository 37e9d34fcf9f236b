// One dashboard refresh pass (the ten GETs, their decoding and the view) against the real kiv-service
// on a temporary home holding 50 replicated events, 50 messages in one conversation, 50 agent tasks
// and 50 memories with nested values, beside the same ten GETs through the bare HTTP client.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/snapshot.hpp"
#include "desktop/view.hpp"
#include "http/client.hpp"
#include "json/api.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-home/service_token.hpp"
#include "kiv-sync/payloads.hpp"
#include "replica/agents.hpp"
#include "replica/db.hpp"
#include "replica/events.hpp"
#include "testing/child_process.hpp"
#include "testing/run.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kiv;
using namespace std::chrono_literals;
using kiv::testing::run;

// These benchmarks time a dashboard refresh against one shared service process, which the first
// benchmark to run builds and the others reuse. Building it writes the identity, events and tasks
// straight into the home, then starts the service and posts the memories over HTTP. One benchmark
// measures the whole pass, one the bare replies read one after another, and one decoding and view
// building from replies fetched before timing starts. The last two walk the same path list, so a
// body's position decides how it is decoded.
json::Value nested_value(int i) {
  json::Value v = {{"n", i}, {"tags", {"a", "b", "c"}}};
  // Six wraps leave level 5 outermost and level 0 around the original object with n and tags, so a
  // reader descends through six inner members to reach n.
  for (int depth = 0; depth < 6; ++depth)
    v = {{"level", depth}, {"inner", v}, {"note", "some text " + std::to_string(i)}};
  return v;
}

// The service and its home, made once for the whole run.
struct Service {
  kiv::testing::TempDir home;
  // Declared after home, so it is destroyed first and the home object outlives the process that
  // works in it.
  std::optional<kiv::testing::ChildProcess> process;
  // Empty until the constructor knows the port, which exists only once the process has started.
  std::optional<desktop::LocalClient> stored;
  core::Uuid conversation = core::new_id();
  std::vector<std::string> paths;

  // The order matters: the identity and seeded rows go in before the process starts, and the
  // memories need its port and token. Any failed step throws, so no benchmark runs on a
  // half-filled home.
  Service() {
    home::Identity identity{"c2VjcmV0",   "bench",      "linux",        core::new_id(),
                            std::nullopt, std::nullopt, core::now_utc()};
    if (!home::save_identity(home.path(), identity)) throw std::runtime_error("could not save the identity");
    auto db = replica::open_local_db(replica::db_path(home.path())).value();
    std::vector<sync::SyncEvent> events;
    auto device = core::new_id();
    for (int i = 0; i < 50; ++i) {
      sync::MessagePayload message{conversation,
                                   core::MessageRole::User,
                                   "message " + std::to_string(i) + " " + std::string(120, 'x'),
                                   std::nullopt,
                                   std::nullopt,
                                   core::now_utc()};
      sync::SyncEvent e;
      e.event_id = core::new_id();
      e.seq = i + 1;
      e.device_id = device;
      e.entity_type = "message";
      e.entity_id = core::new_id();
      // Adding i keeps the stamps distinct and rising even when the whole loop runs within one
      // millisecond.
      e.hlc_wall_ms = core::now_ms() + i;
      e.payload = json::to_value(message);
      e.created_at = core::now_utc();
      events.push_back(std::move(e));
    }
    if (!replica::apply_remote_events(db, events)) throw std::runtime_error("could not apply the events");
    for (int i = 0; i < 50; ++i) {
      api::AgentTaskState t;
      t.task_id = "task-" + std::to_string(i);
      t.agent_id = "opencode";
      t.workspace = "/work/repo-" + std::to_string(i);
      // Multiples of three from 0 to 48 are completed, giving 17 completed and 33 queued tasks.
      t.status = i % 3 == 0 ? api::AgentTaskStatus::Completed : api::AgentTaskStatus::Queued;
      t.created_at = t.updated_at = core::now_utc();
      t.result = "done";
      if (!replica::save_agent_task(db, t)) throw std::runtime_error("could not save a task");
    }

    std::string token = home::service_token(home.path()).value();
    // Port 0 lets the system choose a free port, so a run does not collide with a service already
    // listening.
    process.emplace(KIV_SERVICE_BINARY, std::vector<std::string>{"--bind", "127.0.0.1:0", "--no-watch"},
                    std::vector<std::string>{"KIV_HOME=" + home.path().string(), "KIV_LOG=off"}, home.path());
    // The pattern ends in a line feed so that output arriving in pieces cannot match early: "4312"
    // of "43127" is not taken as the port.
    auto port = process->wait_for_output(R"(listening on http://127\.0\.0\.1:(\d+)\n)", 15s);
    if (!port) throw std::runtime_error("kiv-service did not start");
    stored = desktop::LocalClient{{"http://127.0.0.1:" + *port, token, *desktop::make_http_client()}};
    const auto& client = *stored;

    for (int i = 0; i < 50; ++i) {
      api::MemoryAddRequest add{"fact", "key-" + std::to_string(i), nested_value(i), "a nested memory",
                                std::nullopt};
      // Each post finishes before the next begins, so all 50 memories are stored before any
      // timing.
      auto added = run(desktop::local_post<json::Value>(client, "/v1/memories", add, 10s));
      if (!added) throw std::runtime_error(added.error().joined());
    }
    // Positions are fixed: BM_DecodeAndView decodes body 0 as the status, body 3 as the device
    // list, body 9 as the messages. Inserting or reordering a path means changing those indices
    // too.
    paths = {"/v1/status",
             "/v1/conversations?limit=8",
             "/v1/agents",
             "/v1/devices",
             "/v1/agents/tasks?limit=50",
             "/v1/events?limit=50",
             "/v1/memories?limit=50",
             "/v1/voice",
             "/v1/ui",
             desktop::messages_path(conversation)};
  }
};

const desktop::LocalClient& client(const Service& s) {
  return *s.stored;
}

Service& service() {
  // Built on the first call. Each benchmark calls this before its loop, which keeps the start-up
  // cost out of the measured time.
  static Service s;
  return s;
}

void BM_RefreshPass(benchmark::State& st) {
  auto& s = service();
  desktop::DesktopState state;
  state.selected_conversation = s.conversation;
  std::size_t parts = 0;
  for (auto _ : st) {
    desktop::DashboardSnapshot snapshot = run(desktop::fetch_snapshot(client(s), s.conversation));
    desktop::DashboardView view = desktop::build_view(snapshot, state);
    benchmark::DoNotOptimize(view);
    // Overwritten on each pass, so the counter shows the last pass alone: 200 if each of the four
    // lists returns 50 items.
    parts =
        snapshot.messages.size() + snapshot.events.size() + snapshot.memories.size() + snapshot.tasks.size();
  }
  st.counters["records"] = static_cast<double>(parts);
}
// Much of the work happens in the service process, which this thread's CPU time would miss, so
// wall time governs the iterations.
BENCHMARK(BM_RefreshPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareGets(benchmark::State& st) {
  auto& s = service();
  std::size_t bytes = 0;
  for (auto _ : st) {
    // Reset on each pass so that the counter reports the bytes of one pass, not a sum that grows
    // with the iteration count.
    bytes = 0;
    for (const auto& path : s.paths) {
      http::ClientRequest request;
      request.url = client(s).base_url + path;
      request.headers.add("Authorization", "Bearer " + client(s).token);
      auto reply = run(client(s).client.fetch(request));
      if (!reply) {
        st.SkipWithError(reply.error().message.c_str());
        // Leaves the loop once the error is recorded, before the byte counter is set from a
        // partial pass.
        return;
      }
      bytes += reply->body.size();
    }
  }
  st.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BareGets)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding and the view alone, from the replies as the service wrote them.
void BM_DecodeAndView(benchmark::State& st) {
  auto& s = service();
  std::vector<std::string> bodies;
  for (const auto& path : s.paths) {
    auto request = local_client::request(client(s), "GET", path, std::nullopt, 10s);
    auto reply = run(local_client::exchange(client(s), std::move(request), desktop::kReplyTexts));
    // A failed exchange still adds an empty string, which keeps later bodies at the same index as
    // their paths.
    bodies.push_back(reply ? reply->body.value_or("") : "");
  }
  desktop::DesktopState state;
  for (auto _ : st) {
    desktop::DashboardSnapshot snapshot;
    // Takes the target type from the snapshot field itself. A body that does not decode leaves the
    // field at its default, and the pass goes on.
    auto read = [&](auto& part, std::size_t i) {
      using T = std::remove_cvref_t<decltype(part)>;
      if (auto r = json::from_text<T>(bodies[i])) part = std::move(*r);
    };
    if (auto r = json::from_text<api::ServiceStatus>(bodies[0])) snapshot.status = std::move(*r);
    read(snapshot.conversations, 1);
    read(snapshot.agents, 2);
    // This reply is an object around the list, so it is decoded as its own type and only the list
    // is moved out; the memories below work the same way.
    if (auto r = json::from_text<sync::DeviceListResponse>(bodies[3]))
      snapshot.devices = std::move(r->devices);
    read(snapshot.tasks, 4);
    read(snapshot.events, 5);
    if (auto r = json::from_text<api::MemoryListResponse>(bodies[6])) snapshot.memories = std::move(r->items);
    if (auto r = json::from_text<api::VoiceSnapshot>(bodies[7])) snapshot.voice = std::move(*r);
    if (auto r = json::from_text<api::UiState>(bodies[8])) snapshot.ui = std::move(*r);
    read(snapshot.messages, 9);
    benchmark::DoNotOptimize(desktop::build_view(snapshot, state));
  }
}
// Everything timed here runs on this thread, so the default CPU time is the fitting measure.
BENCHMARK(BM_DecodeAndView)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

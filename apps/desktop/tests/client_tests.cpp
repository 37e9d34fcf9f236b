// The dashboard's requests to the local service and how every failure is told apart.

#include <gtest/gtest.h>

#include "desktop/snapshot.hpp"
#include "host_fixture.hpp"
#include "kiv-api/ui.hpp"

namespace kiv::desktop::test {
namespace {

using namespace std::chrono_literals;

// Runs the GET coroutine to its end so that a test can check the result directly.
template <class T>
core::Result<T> get(const LocalClient& client, std::string path) {
  return run(local_get<T>(client, std::move(path)));
}

TEST(LocalClient, RequestsCarryTheTokenAndTheirBodyAsCompactJson) {
  FakeService service;
  service.route("GET", "/base/v1/ui", 200, json::to_text(ui()));
  service.route("POST", "/v1/ui/state", 200, json::to_text(ui()));

  // The base URL's own path has to stay in front of the request path, and the query has to
  // survive. The space in the token shows that it is put into the header as it is.
  ASSERT_TRUE(get<api::UiState>(client_for(service.url() + "/base", "tok en"), "/v1/ui?x=1"));
  api::UiStatePatch patch;
  // Only one member is set, so the expected body also proves that unset members are left out and
  // not sent as null.
  patch.exit_ack = id(7);
  ASSERT_TRUE(run(local_post<api::UiState>(client_for(service.url()), "/v1/ui/state", patch, kRequestLimit)));

  auto seen = service.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/base/v1/ui?x=1");
  EXPECT_EQ(seen[0].authorization, "Bearer tok en");
  EXPECT_EQ(seen[0].user_agent, "kiv-desktop/0.1.0");
  // A GET has neither a body nor a content type; both belong to the POST alone.
  EXPECT_EQ(seen[0].content_type, "");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].authorization, "Bearer secret-token");
  EXPECT_EQ(seen[1].content_type, "application/json");
  EXPECT_EQ(seen[1].body, R"({"exit_ack":"00000000-0000-4000-8000-000000000007"})");
}

TEST(LocalClient, TransportFailuresAreToldApart) {
  FakeService service;
  // This route never answers, so only the request limit can end the call. The next one sends a
  // response head without its body, which moves the failure to the reading stage.
  Canned silent;
  silent.mode = Canned::Mode::silent;
  service.route("GET", "/silent", silent);
  Canned head;
  head.mode = Canned::Mode::head_no_body;
  service.route("GET", "/head", head);
  // The body is 3002 bytes long, well above the 1000 allowed to the `small` client further down.
  service.route("GET", "/big", 200, "[" + std::string(3000, ' ') + "]");
  service.route("GET", "/lossy", 200, "[\"a\xff\"]");

  LocalClient client = client_for(service.url());
  // Shortened so that the routes that stall end the test quickly; the copies made below inherit
  // it.
  client.request_limit = 300ms;
  struct Case {
    LocalClient client;
    std::string path;
    std::string message;
  };
  LocalClient small = client;
  http::ClientOptions options;
  options.body_limit = 1000;
  // The body limit belongs to the HTTP client, so this copy gets a client of its own and keeps the
  // same address and token.
  small.client = *http::Client::create(options);
  LocalClient broken_token = client;
  // A line break cannot be part of a header value, so this request has to fail before it is sent.
  broken_token.token = "a\r\nX-Injected: 1";
  // The message depends on how far the exchange got. Without a response head, be it a closed port,
  // an unusable base URL, a bad token or a timeout, the service counts as unreachable. Once the
  // head has come, a missing or oversized body is a reading failure.
  const Case cases[] = {
      {client_for("http://127.0.0.1:" + std::to_string(closed_port())), "/v1/ui",
       "local service unreachable"},
      {client_for(""), "/v1/ui", "local service unreachable"},
      {client_for("127.0.0.1:17380"), "/v1/ui", "local service unreachable"},
      {broken_token, "/v1/ui", "local service unreachable"},
      {client, "/silent", "local service unreachable"},
      {client, "/head", "could not read local response"},
      {small, "/big", "could not read local response"},
  };
  for (const auto& c : cases) {
    auto r = get<std::vector<std::string>>(c.client, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.message) << c.client.base_url << c.path;
    EXPECT_EQ(r.error().chain().size(), 2u) << r.error().joined();  // the HTTP client's error as cause
  }
  // The other `/v1/ui` cases use different addresses, so a request counted here could only be the
  // one with the broken token.
  EXPECT_EQ(service.count("GET", "/v1/ui"), 0u);  // the broken token was never sent

  auto lossy = get<std::vector<std::string>>(client, "/lossy");
  ASSERT_TRUE(lossy);
  // The byte 0xFF is not valid UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, and the reply
  // is still accepted.
  EXPECT_EQ(lossy->at(0), "a\xef\xbf\xbd");
}

TEST(LocalClient, AnEmptyPatchIsSentAsAnEmptyObjectAndRefused) {
  FakeService service;
  service.route("POST", "/v1/ui/state", 400, R"({"error":"empty UI state patch"})");
  // The client does not check for an empty patch itself; the request goes out and the refusal
  // comes from the service.
  auto r = run(local_post<api::UiState>(client_for(service.url()), "/v1/ui/state", api::UiStatePatch{},
                                        kRequestLimit));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().joined(),
            R"(local service returned 400 Bad Request: {"error":"empty UI state patch"})");
  EXPECT_EQ(service.seen().at(0).body, "{}");
}

TEST(Snapshot, TenRequestsInOrderAndEachFailureEmptiesOnlyItsPart) {
  DashboardSnapshot full;
  full.status = status();
  full.conversations = {conversation(1, "one"), conversation(2)};
  full.agents = {agent("a", true, true)};
  full.devices = {device("d", core::DevicePlatform::Linux, core::DeviceStatus::Trusted)};
  full.tasks = {task("t", api::AgentTaskStatus::Running)};
  full.events = {event(3)};
  full.memories = {memory("k", 1)};
  full.voice = voice(api::VoiceState::Muted);
  full.ui = ui();
  full.messages = {message("hi")};

  FakeService service;
  serve_snapshot(service, full);
  // Nothing is selected, so the messages must be those of the first listed conversation, id 1, as
  // the last target below shows.
  DashboardSnapshot s = run(fetch_snapshot(client_for(service.url()), std::nullopt));
  EXPECT_EQ(json::to_text(*s.status), json::to_text(*full.status));
  EXPECT_EQ(s.conversations.size(), 2u);
  EXPECT_EQ(s.messages.size(), 1u);
  EXPECT_TRUE(s.voice && s.ui);
  std::vector<std::string> targets;
  for (const auto& r : service.seen()) targets.push_back(r.method + " " + r.target);
  // Comparing the whole vector fixes the order, the query strings and the number of requests at
  // once.
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "GET /v1/status", "GET /v1/conversations?limit=8", "GET /v1/agents",
                         "GET /v1/devices", "GET /v1/agents/tasks?limit=50", "GET /v1/events?limit=50",
                         "GET /v1/memories?limit=50", "GET /v1/voice", "GET /v1/ui",
                         "GET /v1/conversations/00000000-0000-4000-8000-000000000001/messages?limit=50"}));

  // One route at a time answers badly: a refusal with a valid body, a body that is not JSON, one bad
  // element, an unknown enum text, a missing member.
  struct Case {
    std::string path;
    unsigned status;
    std::string body;
  };
  std::string bad_agents = json::to_text(full.agents);
  // The inner search starts at "runtime" so that the text replaced is that member's value and not
  // an earlier "local". The 7 is the length of `"local"` with its quotes.
  bad_agents.replace(bad_agents.find("\"local\"", bad_agents.find("runtime")), 7, "\"podman\"");
  // A 500 or 404 counts as a failure even though its body would parse. The `[]` for memories is
  // valid JSON of the wrong shape, since that reply is an object with a list inside.
  const Case cases[] = {
      {"/v1/status", 500, json::to_text(*full.status)},
      {"/v1/conversations", 200, R"([{"id":"00000000-0000-4000-8000-000000000001"}])"},
      {"/v1/agents", 200, bad_agents},
      {"/v1/devices", 404, json::to_text(sync::DeviceListResponse{full.devices})},
      {"/v1/agents/tasks", 200, R"([{"task_id":"t","status":"paused"}])"},
      {"/v1/events", 200, "not json"},
      {"/v1/memories", 200, "[]"},
      {"/v1/voice", 200, "{}"},
      {"/v1/ui", 200, R"({"page":"VOICE"})"},
  };
  for (const auto& c : cases) {
    // A new service for each case leaves just one route bad and starts the request count at zero.
    FakeService one;
    serve_snapshot(one, full);
    one.route("GET", c.path, c.status, c.body);
    DashboardSnapshot got = run(fetch_snapshot(client_for(one.url()), std::nullopt));
    // Each check compares against the path, so it proves both that the bad part is empty and that
    // the nine others are not affected.
    EXPECT_EQ(got.status.has_value(), c.path != "/v1/status") << c.path;
    EXPECT_EQ(got.conversations.empty(), c.path == "/v1/conversations") << c.path;
    EXPECT_EQ(got.agents.empty(), c.path == "/v1/agents") << c.path;
    EXPECT_EQ(got.devices.empty(), c.path == "/v1/devices") << c.path;
    EXPECT_EQ(got.tasks.empty(), c.path == "/v1/agents/tasks") << c.path;
    EXPECT_EQ(got.events.empty(), c.path == "/v1/events") << c.path;
    EXPECT_EQ(got.memories.empty(), c.path == "/v1/memories") << c.path;
    EXPECT_EQ(got.voice.has_value(), c.path != "/v1/voice") << c.path;
    EXPECT_EQ(got.ui.has_value(), c.path != "/v1/ui") << c.path;
    // Without conversations no messages are asked for.
    EXPECT_EQ(one.seen().size(), c.path == "/v1/conversations" ? 9u : 10u) << c.path;
    EXPECT_EQ(got.messages.empty(), c.path == "/v1/conversations") << c.path;
  }
}

TEST(Snapshot, TheSelectedConversationIsAskedForEvenWhenNotListed) {
  FakeService service;
  DashboardSnapshot s;
  s.status = status();
  s.conversations = {conversation(1)};
  serve_snapshot(service, s);
  service.route("GET", "/v1/conversations/" + id(42).to_string() + "/messages", 200,
                json::to_text(std::vector{message("old")}));
  // Id 42 is missing from the list, which holds only id 1; its messages are fetched all the same.
  DashboardSnapshot got = run(fetch_snapshot(client_for(service.url()), id(42)));
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(got.messages[0].content, "old");
  // The first listed conversation is only a fallback and must not be asked for when there is a
  // selection.
  EXPECT_EQ(service.count("GET", "/v1/conversations/" + id(1).to_string()), 0u);
}

TEST(Snapshot, NothingListeningGivesAnEmptySnapshotWithoutError) {
  // A conversation is selected, so the messages are requested as well and their failure is covered
  // too.
  DashboardSnapshot got =
      run(fetch_snapshot(client_for("http://127.0.0.1:" + std::to_string(closed_port())), id(3)));
  EXPECT_FALSE(got.status || got.voice || got.ui);
  EXPECT_TRUE(got.conversations.empty() && got.agents.empty() && got.devices.empty() && got.tasks.empty() &&
              got.events.empty() && got.memories.empty() && got.messages.empty());
}

}  // namespace
}  // namespace kiv::desktop::test

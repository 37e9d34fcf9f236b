// The agent and dashboard commands of the real kiv against a local service of the test's own: a
// recording fake for canned replies, and a scripted event stream whose pieces and pauses the test sets.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kiv_run.hpp"
#include "testing/fake_centre.hpp"
#include "tmux.hpp"

namespace kiv::cli {
namespace {

using namespace std::chrono_literals;
using test::KivHome;
using test::Ran;

// local_env gives this token to kiv, and the tests look for it again in the request as "Bearer
// local-token".
constexpr std::string_view kToken = "local-token";

// The URL ends in a slash while the expected targets begin with a single one, so joining base and
// path without doubling the slash is tested too.
std::vector<std::string> local_env(std::uint16_t port) {
  return {"KIV_LOCAL_URL=http://127.0.0.1:" + std::to_string(port) + "/",
          "KIV_LOCAL_TOKEN=" + std::string(kToken)};
}

// One connection's worth of a server-sent-events reply: the head, then each piece as a chunk of its
// own after its pause, then the stream is held open for `hold` (or until the client goes) and ended.
class ScriptedStream {
 public:
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds pause{0};  // before the piece is written
  };

  // The socket is already listening when the constructor returns, so a client may connect to
  // port() at once, even before the thread reaches accept4.
  ScriptedStream(std::vector<Piece> pieces, std::chrono::milliseconds hold = 0ms,
                 std::string head = std::string(kOkHead))
      : pieces_(std::move(pieces)), hold_(hold), head_(std::move(head)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which lets the kernel pick a free one; getsockname below reads back
    // which it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Started last, when every member that serve() uses has been built; a throw above leaves no
    // running thread behind.
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes an accept4 that no client has come to. A connection already accepted is not
  // cut short: the join waits for its pieces, pauses and hold to finish.
  ~ScriptedStream() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  // A copy taken under the lock; it is empty until the server thread has read the request head.
  std::string request() const {
    std::lock_guard lock(mutex_);
    return request_;
  }
  // Whether the client closed the connection while the stream was held open.
  bool client_left() const { return client_left_; }

  // With chunked encoding the body's end is marked by a zero-size chunk, so a client can tell a
  // finished stream from a dropped connection.
  static constexpr std::string_view kOkHead =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";

 private:
  // Runs on thread_ and serves a single connection: read the request head, write the reply head,
  // write the pieces, hold, end.
  void serve() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // Reached when the destructor shuts the listener down before any client connected.
    if (fd < 0) return;
    // Turns off Nagle's algorithm, so a small piece is sent at once instead of waiting to be
    // merged with the next; the tests depend on where the pieces are split.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string head;
    char buffer[4096];
    // The head may come in several reads, so reading goes on until its closing blank line, or
    // until the client closes or the read fails.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      request_ = head;
    }
    send(fd, head_);
    // Taken from the head's own text, so a test that passes a head without this word gets its
    // pieces written raw and no closing chunk.
    const bool chunked = head_.find("chunked") != std::string::npos;
    for (const auto& piece : pieces_) {
      std::this_thread::sleep_for(piece.pause);
      if (chunked) {
        char size[32];
        // A chunk is its length in hex, a line break, the bytes and another line break: a piece of
        // 26 bytes goes out as "1a\r\n", the bytes, "\r\n".
        std::snprintf(size, sizeof size, "%zx\r\n", piece.bytes.size());
        send(fd, size + piece.bytes + "\r\n");
      } else {
        send(fd, piece.bytes);
      }
    }
    // A close by the client also makes the socket readable, and the read then gives 0, or -1 after
    // a reset. The poll therefore returns as soon as the client goes, and a test with a 10 s hold
    // need not wait it out. A zero hold skips the wait.
    pollfd wait{fd, POLLIN, 0};
    if (hold_.count() > 0 && ::poll(&wait, 1, static_cast<int>(hold_.count())) > 0 &&
        ::read(fd, buffer, sizeof buffer) <= 0)
      client_left_ = true;
    if (chunked) send(fd, "0\r\n\r\n");
    ::close(fd);
  }

  // Loops because the kernel may take just part of the bytes. MSG_NOSIGNAL turns a write to a
  // departed client into an error, where SIGPIPE would end the whole test process; the rest of the
  // bytes is then dropped.
  static void send(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::vector<Piece> pieces_;
  std::chrono::milliseconds hold_;
  std::string head_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  // Guards request_, which the server thread writes and the test thread reads; client_left_ is
  // atomic and needs no lock.
  mutable std::mutex mutex_;
  std::string request_;
  std::atomic<bool> client_left_{false};
};

// Ends in one line feed without the blank line that closes an event. The tests put two of these
// back to back and expect both printed, so each data line has to count by itself.
std::string data_line(int id, const std::string& event) {
  return "data: {\"id\":" + std::to_string(id) + ",\"event\":" + event + "}\n";
}
std::string progress(const std::string& text) {
  return R"({"type":"progress","task_id":"t1","text":")" + text + R"(","at":"2026-03-01T08:00:00Z"})";
}
// The event the follow tests use as the final one: kiv is expected to print its summary and exit
// without waiting for the stream to end.
const std::string kCompleted =
    R"({"type":"completed","task_id":"t1","summary":"done","at":"2026-03-01T08:00:00Z"})";

// Runs without a terminal, so the expected texts hold no colour sequences. The limit is a
// parameter because one test runs for more than half a minute.
Ran follow(const KivHome& h, std::uint16_t port, std::chrono::milliseconds limit = test::kRunLimit) {
  return test::run_program(KIV_BINARY, {"agent-events", "t1", "--follow"}, h.env(local_env(port)),
                           test::Terminal::none, limit);
}

// Splits the stream inside a character, inside a line and between lines, and mixes in lines that
// carry no event, to show that the output depends on the bytes alone and not on how they arrive.
TEST(AgentEventsFollow, PrintsEachEventOnceWhereverThePiecesFall) {
  KivHome h;
  const std::string first = "event: agent\nid: 3\n" + data_line(3, progress("w\xc3\xb6rk"));
  // "ö" is the two bytes C3 B6; one past its start puts C3 at the end of the first piece and B6 at
  // the start of the second.
  const auto split = first.find("\xc3\xb6") + 1;  // inside the "ö"
  // Holds a comment, a retry field and data that is not JSON, none of which may print. The
  // substr(6) drops "data: ", so event 4 follows its colon without a space, and the blank line
  // after it ends in CRLF.
  const std::string rest =
      "\n:\nretry: 5\ndata: not json\n" + std::string("data:") +
      data_line(4, R"({"type":"file_changed","task_id":"t1","path":"a.txt","at":"2026-03-01T08:00:00Z"})")
          .substr(6) +
      "\r\n";
  // The last piece comes after the completed event, so its text must not show up in the output.
  ScriptedStream stream({{first.substr(0, split)},
                         {first.substr(split), 100ms},
                         {rest, 100ms},
                         {data_line(5, progress("\\u001b[2Jwiped")) + data_line(6, kCompleted), 100ms},
                         {data_line(7, progress("after the end"))}},
                        10s);
  const auto started = std::chrono::steady_clock::now();
  auto ran = follow(h, stream.port());
  EXPECT_EQ(ran.status, 0) << ran.err;
  // The JSON escape in event 5 decodes to a real ESC, which has to reach the output as the visible
  // text \x1b and not as a clear-screen sequence.
  EXPECT_EQ(ran.out,
            "streaming events for t1 (Ctrl-C to stop)\n#3 w\xc3\xb6rk\n#4 changed a.txt\n#5 "
            "\\x1b[2Jwiped\n#6 done\n");
  EXPECT_EQ(ran.err, "");
  // The stream is held open for 10 s after its last piece, so finishing within 8 s shows that the
  // completed event ended the command and not the server.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << "a final event ends the command at once";
  EXPECT_TRUE(stream.request().starts_with("GET /v1/agents/tasks/t1/events/stream HTTP/1.1\r\n"))
      << stream.request();
  EXPECT_NE(stream.request().find("Bearer local-token"), std::string::npos);
}

// With no hold the server closes the stream properly after the piece. Event 2 has no line feed
// yet, so it is neither printed nor reported as an error.
TEST(AgentEventsFollow, TheStreamsEndIsSuccessAndAPartLineIsDropped) {
  KivHome h;
  ScriptedStream stream({{data_line(1, progress("one")) + "data: {\"id\":2"}});
  auto ran = follow(h, stream.port());
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "streaming events for t1 (Ctrl-C to stop)\n#1 one\n");
}

// Nine comments 4 s apart keep the stream quiet for 36 s before its one event, so the run limit is
// raised to 60 s.
TEST(AgentEventsFollow, WaitsThroughKeepAlivesLongerThanTheRequestLimit) {
  KivHome h;
  std::vector<ScriptedStream::Piece> pieces;
  for (int i = 0; i < 9; ++i) pieces.push_back({":\n\n", 4s});
  pieces.push_back({data_line(9, kCompleted)});
  ScriptedStream stream(std::move(pieces), 10s);
  auto ran = follow(h, stream.port(), 60s);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "streaming events for t1 (Ctrl-C to stop)\n#9 done\n");
}

TEST(AgentEventsFollow, RefusedAndBrokenStreams) {
  KivHome h;
  {
    // This head has no "chunked" and carries its 4-byte body with it, so serve() adds nothing
    // after it.
    ScriptedStream refused({}, 0ms, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy");
    auto ran = follow(h, refused.port());
    EXPECT_EQ(ran.status, 1);
    // Even the "streaming events" line is missing, so it may be printed only once the service has
    // accepted the request.
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "✗ kiv: local service returned 503 Service Unavailable: busy\n");
  }
  {
    // The connection drops inside a chunk: the client's error as it stands.
    ScriptedStream broken({}, 0ms, std::string(ScriptedStream::kOkHead) + "40\r\ndata: {");
    // The chunk size 40 is hex for 64 bytes, but 7 follow, and then the 5 of the closing chunk
    // that serve() still sends. The connection thus closes 52 bytes short.
    auto ran = follow(h, broken.port());
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "streaming events for t1 (Ctrl-C to stop)\n");
    EXPECT_TRUE(ran.err.starts_with("✗ kiv: ")) << ran.err;
    // The service did answer here, so the error must not carry the hint for a service that is not
    // running, which the next case expects.
    EXPECT_EQ(ran.err.find("could not reach"), std::string::npos) << ran.err;
  }
  auto down = follow(h, testing::closed_port());
  EXPECT_EQ(down.status, 1);
  EXPECT_TRUE(down.err.starts_with("✗ kiv: could not reach kiv-service; is it running?: ")) << down.err;
}

// ---- canned replies ----

using Routes = std::vector<std::pair<std::string, std::string>>;

// Method and path pairs for the fake service, shared by the command tests and the dashboard tests.
const Routes kAgentRoutes = {{"GET", "/v1/status"},
                             {"GET", "/v1/agents"},
                             {"GET", "/v1/devices"},
                             {"GET", "/v1/agents/tasks"},
                             {"POST", "/v1/agents/tasks"},
                             {"GET", "/v1/memories"},
                             {"GET", "/v1/worktrees"},
                             {"POST", "/v1/worktrees/remove"},
                             {"POST", "/v1/agents/reload"},
                             {"GET", "/v1/agents/tasks/{id}/events"},
                             {"POST", "/v1/agents/tasks/{id}/cancel"},
                             {"GET", "/v1/agents/tasks/{id}"}};

// Without a '?' find gives npos, and substr then returns the whole target.
std::string path_of(const testing::Seen& seen) {
  return seen.target.substr(0, seen.target.find('?'));
}

// An id with slashes or dots must stay one path segment: in "../../x" the slashes become %2F, and
// a bare ".." becomes %2E%2E, so neither can climb to another route.
TEST(AgentCommands, TaskIdsReachOnlyTheirRoute) {
  KivHome h;
  testing::FakeCentre service(kAgentRoutes);
  service.answer(200, "false");
  auto ran = h.kiv({"agent-cancel", "../../x"}, local_env(service.port()));
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "task ../../x was not running (already finished or unknown)\n");
  ran = h.kiv({"agent-cancel", ".."}, local_env(service.port()));
  EXPECT_EQ(ran.out, "task .. was not running (already finished or unknown)\n");
  // Just the target of this request is checked below; the canned "false" is no list of events, so
  // its output and status are left aside.
  ran = h.kiv({"agent-events", "a b"}, local_env(service.port()));
  ASSERT_EQ(service.seen().size(), 3u);
  EXPECT_EQ(service.seen()[0].target, "/v1/agents/tasks/..%2F..%2Fx/cancel");
  EXPECT_EQ(service.seen()[1].target, "/v1/agents/tasks/%2E%2E/cancel");
  EXPECT_EQ(service.seen()[2].target, "/v1/agents/tasks/a%20b/events");
  EXPECT_EQ(service.seen()[0].authorization, "Bearer local-token");
}

// Compares the JSON bodies byte for byte, apart from the task id, which is random and is matched
// by pattern.
TEST(AgentCommands, TaskBodiesAsSent) {
  KivHome h;
  testing::FakeCentre service(kAgentRoutes);
  service.answer(
      200,
      R"({"task_id":"t-1","agent_id":"opencode","workspace":"/w","status":"running","created_at":"2026-03-01T08:00:00Z","updated_at":"2026-03-01T08:00:00Z"})");
  // The arguments are joined with one space, while the two spaces inside "two  three" must
  // survive. The workspace is sent as typed, and the one printed comes from the reply.
  auto ran = h.kiv({"agent-task", "--workspace", "rel/dir", "one", "two  three"}, local_env(service.port()));
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out,
            "task t-1 queued on opencode (status: running)\nworkspace: /w\nfollow progress: kiv agent-events "
            "--follow t-1\n");
  // The timeout "017" has to be read as decimal 17 and not as octal 15.
  ran = h.kiv({"agent-task", "--workspace", "/abs", "--agent", "opencode", "--project", "p1", "--timeout",
               "017", "--worktree-name", "topic", "fix", "it"},
              local_env(service.port()));
  EXPECT_EQ(ran.status, 0) << ran.err;
  // A limit of 0 must be sent as such and not be taken for "no limit given".
  ran = h.kiv({"agent-tasks", "--limit", "0"}, local_env(service.port()));

  // Kept in a variable because the smatch objects hold iterators into these bodies and are used
  // until the end of the test.
  const auto seen = service.seen();
  ASSERT_EQ(seen.size(), 3u);
  // The pattern of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
  // b. The anchor also requires task_id to be the first key.
  const std::regex id(
      "^\\{\"task_id\":\"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\"");
  std::smatch first, second;
  ASSERT_TRUE(std::regex_search(seen[0].body, first, id)) << seen[0].body;
  ASSERT_TRUE(std::regex_search(seen[1].body, second, id)) << seen[1].body;
  // Two runs must not share an id.
  EXPECT_NE(first[1].str(), second[1].str());
  // The rest of the body after the matched id. Without their options, project_id and
  // timeout_seconds are sent as null, while agent_id and worktree_name are left out.
  EXPECT_EQ(
      seen[0].body.substr(first[0].length()),
      R"(,"project_id":null,"workspace":"rel/dir","instructions":"one two  three","timeout_seconds":null,"worktree":false})");
  EXPECT_EQ(
      seen[1].body.substr(second[0].length()),
      R"(,"agent_id":"opencode","project_id":"p1","workspace":"/abs","instructions":"fix it","timeout_seconds":17,"worktree":false,"worktree_name":"topic"})");
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[2].target, "/v1/agents/tasks?limit=0");
}

TEST(AgentCommands, RepliesThatDoNotRead) {
  KivHome h;
  testing::FakeCentre service(kAgentRoutes);
  // `out` must match exactly, but `err` is just the start of the expected error text. An empty
  // `err` means that nothing may be written there and that the exit status is 0.
  struct Case {
    std::vector<std::string> args;
    unsigned status;
    std::string body;
    std::string out;
    std::string err;
  };
  const std::string invalid = "✗ kiv: invalid response from local service: ";
  // Besides plain failures, the table fixes how lenient the reading is: whitespace around a value
  // and unknown fields pass, an event may be an object or an [id, event] pair, and a status may be
  // written {"running":null}. A missing or repeated field is an error, and a time of 1.5 s is
  // printed as 01.500.
  const std::vector<Case> cases = {
      {{"agent-cancel", "t"}, 200, "\"yes\"", "", invalid},
      {{"agent-cancel", "t"}, 200, " true\n", "task t cancelled\n", ""},
      {{"agent-cancel", "t"},
       404,
       R"({"error":"task t not found"})",
       "",
       "✗ kiv: local service returned 404 Not Found: {\"error\":\"task t not found\"}\n"},
      {{"agent-events", "t1"}, 200, "[]", "no events for t1\n", ""},
      {{"agent-events", "t1"},
       200,
       R"([{"id":7,"event":{"type":"file_changed","task_id":"t1","path":"src/lib.rs","at":"2026-03-01T08:00:00Z"}},[8,{"type":"cancelled","task_id":"t1","at":"2026-03-01T08:00:00Z"}]])",
       "#7 changed src/lib.rs\n#8 cancelled\n",
       ""},
      {{"agent-events", "t1"}, 200, R"([{"id":7}])", "", invalid + "missing field `event`"},
      {{"agent-events", "t1"}, 200, R"({"id":7})", "", invalid},
      {{"agent-events", "t1"}, 500, "", "", "✗ kiv: local service returned 500 Internal Server Error: \n"},
      {{"worktrees"}, 200, "[]", "no managed worktrees\n", ""},
      {{"worktrees"},
       200,
       R"([{"repo":"repo-one","branch":"topic","path":"wt-one","extra":1}])",
       "repo-one [topic] -> wt-one\n",
       ""},
      {{"worktrees"}, 200, R"([{"repo":"r","path":"p"}])", "", invalid + "missing field `branch`"},
      {{"worktrees"},
       200,
       R"([{"repo":"r","path":"p","branch":"b","path":"q"}])",
       "",
       invalid + "duplicate field `path`"},
      {{"worktree-remove", "wt"}, 200, R"({"removed":"/abs/wt"})", "removed worktree wt\n", ""},
      {{"worktree-remove", "wt"}, 200, "", "", invalid},
      {{"agent-runtime", "docker"}, 200, " 0 ", "agent runtime: docker (reloaded 0 adapter(s))\n", ""},
      {{"agent-runtime", "local"}, 200, "-1", "", invalid},
      {{"agents"}, 200, "[]", "no agents installed; run `kiv agent-install`\n", ""},
      {{"agent-status", "t"},
       200,
       R"({"task_id":"t","agent_id":"opencode","workspace":"/w","status":{"running":null},"created_at":"2026-03-01T08:00:00Z","updated_at":"2026-03-01T08:00:01.5Z","x":1})",
       "{\n  \"task_id\": \"t\",\n  \"agent_id\": \"opencode\",\n  \"workspace\": \"/w\",\n  \"status\": "
       "\"running\",\n"
       "  \"created_at\": \"2026-03-01T08:00:00Z\",\n  \"updated_at\": \"2026-03-01T08:00:01.500Z\"\n}\n",
       ""},
  };
  std::filesystem::create_directories(h.home() / "agents");
  for (const auto& c : cases) {
    service.answer(c.status, c.body);
    auto ran = h.kiv(c.args, local_env(service.port()));
    EXPECT_EQ(ran.out, c.out) << c.args[0] << " " << c.body;
    // Any text starts with an empty prefix, so the cases that expect no error need the separate
    // check that nothing was written.
    EXPECT_TRUE(ran.err.starts_with(c.err) && (c.err.empty() ? ran.err.empty() : true))
        << c.args[0] << " " << ran.err;
    EXPECT_EQ(ran.status, c.err.empty() ? 0 : 1) << c.args[0] << " " << c.body;
  }
}

// ---- the dashboard ----

std::string device(const std::string& name, const std::string& platform, const std::string& status) {
  // The name is pasted into the JSON unescaped, which lets a test pass JSON escapes through it.
  return R"({"id":"0f5c2a4e-3d44-4a70-9b0e-0d3c8ad7e2f1","name":")" + name + R"(","platform":")" + platform +
         R"(","fingerprint":"sha256:00","status":")" + status + R"(","created_at":"2026-03-01T08:00:00Z"})";
}
std::string agent(const std::string& id, bool available, bool authenticated) {
  return R"({"agent_id":")" + id + R"(","device_id":"local","agent_type":"opencode","available":)" +
         (available ? "true" : "false") + R"(,"authenticated":)" + (authenticated ? "true" : "false") +
         R"(,"runtime":"local"})";
}
// The agent name is long so that the dashboard has to fit it into its row.
std::string task(const std::string& id, const std::string& status) {
  return R"({"task_id":")" + id + R"(","agent_id":"opencode-with-a-long-name","workspace":"/w","status":")" +
         status + R"(","created_at":"2026-03-01T08:00:00Z","updated_at":"2026-03-01T08:00:00Z"})";
}
// Unlike the other texts, `value` is raw JSON, so a string needs its own quotes, as in
// R"("helix")", and an object can be passed too.
std::string memory(const std::string& kind, const std::string& key, const std::string& value) {
  return R"({"id":"0f5c2a4e-3d44-4a70-9b0e-0d3c8ad7e2f1","kind":")" + kind + R"(","key":")" + key +
         R"(","current_version":1,"value":)" + value +
         R"(,"conflict_state":"none","created_at":"2026-03-01T08:00:00Z","updated_at":"2026-03-01T08:00:00Z"})";
}

// Puts a comma before each item but the first: none gives [], and a and b give [a,b].
std::string join(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

// The defaults are valid empty replies, so a test sets just what it needs; `status` has no usable
// default and must be filled in.
struct DashboardReplies {
  std::string status;
  std::string agents = "[]";
  std::string devices = R"({"devices":[]})";
  std::string tasks = "[]";
  std::string memories = R"({"items":[]})";
  unsigned devices_status = 200;
};

void answer_dashboard(testing::FakeCentre& service, DashboardReplies replies) {
  // The replies are captured by copy because the handler outlives this call. It chooses by path
  // without the query, so the order of the requests does not matter to it.
  service.answer([replies](const testing::Seen& seen) -> testing::Canned {
    const auto path = path_of(seen);
    if (path == "/v1/status") return {200, replies.status};
    if (path == "/v1/agents") return {200, replies.agents};
    if (path == "/v1/devices") return {replies.devices_status, replies.devices};
    if (path == "/v1/agents/tasks") return {200, replies.tasks};
    if (path == "/v1/memories") return {200, replies.memories};
    return {404, ""};
  });
}

// Data picked for its edges: names around a column's width, text of several bytes per character,
// control characters, and lists of different lengths.
DashboardReplies full_dashboard() {
  DashboardReplies r;
  r.status =
      R"({"home":"/h","device_name":"laptop \u00f6","session_active":true,"server":"http://centre.test","events":12,"queued":3,"cursor":-1,"stop_active":true,"agents":7,"active_tasks":2,"last_error":null})";
  // The names are 16 and 17 characters long to sit on both sides of a width of 16, and the first
  // four agents go through all combinations of available and authenticated.
  r.agents = join({agent("opencode", true, true), agent("exactly-16-chars", true, false),
                   agent("seventeen-chars-x", false, false), agent("authenticated-only", false, true),
                   agent("fifth", true, true), agent("sixth", true, true), agent("seventh", true, true)});
  // The second name has 24 characters but 31 bytes, so padding or cutting by bytes would show. The
  // third decodes to ESC ]0;title BEL, which would set the window title if printed raw.
  r.devices =
      R"({"devices":)" +
      join({device("phone", "android", "trusted"), device("ünïcödé-dévice-nämé-long", "linux", "pending"),
            device("evil\\u001b]0;title\\u0007", "windows", "revoked")}) +
      "}";
  std::vector<std::string> tasks;
  const char* statuses[] = {"queued",    "running", "completed", "failed",
                            "cancelled", "queued",  "queued",    "queued"};
  // Eight tasks, as many as the dashboard asks for. Their ids differ in the last digit alone, so
  // it shows in the golden text whether an id is cut.
  for (int i = 0; i < 8; ++i)
    tasks.push_back(task("0f5c2a4e3d444a709b0e0d3c8ad7e2f" + std::to_string(i), statuses[i]));
  r.tasks = join(tasks);
  // The 28-character key and the 44-character value test the shortening, and the object value
  // tests how JSON that is not a string is shown.
  r.memories = R"({"items":)" +
               join({memory("fact", "editor", R"("helix")"),
                     memory("preference", "a-key-that-is-longer-than-24", R"({"b":[1, 2],"a":null})"),
                     memory("project", "long", R"("0123456789012345678901234567890123456789-cut")")}) +
               "}";
  return r;
}

// The golden text of `name`; KIV_UPDATE_GOLDEN=1 rewrites it with `actual` first.
std::string golden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(KIV_CLI_GOLDEN_DIR) + "/" + name;
  // The temporary stream is closed at the end of this statement, so the read below sees the new
  // text and the comparison passes. Without the variable a missing file reads as empty and the
  // test fails.
  if (std::getenv("KIV_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << actual;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Dashboard, PlainAsGolden) {
  KivHome h;
  testing::FakeCentre service(kAgentRoutes);
  answer_dashboard(service, full_dashboard());
  auto ran = h.kiv({"dashboard"}, local_env(service.port()));
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, golden("dashboard.txt", ran.out));
  std::vector<std::string> targets;
  for (const auto& seen : service.seen()) targets.push_back(seen.target);
  // Comparing whole vectors fixes the order of the five requests as well as their limits.
  EXPECT_EQ(targets, (std::vector<std::string>{"/v1/status", "/v1/agents", "/v1/devices",
                                               "/v1/agents/tasks?limit=8", "/v1/memories?limit=8"}));

  DashboardReplies empty;
  // Leaves out device_name, server and last_error, so the dashboard has to cope with their
  // absence.
  empty.status =
      R"({"home":"/h","session_active":false,"events":0,"queued":0,"cursor":0,"stop_active":false,"agents":0,"active_tasks":0})";
  answer_dashboard(service, empty);
  ran = h.kiv({"dashboard"}, local_env(service.port()));
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, golden("dashboard_empty.txt", ran.out));
}

TEST(Dashboard, StyledInATerminalAsGolden) {
  if (!test::Tmux::installed()) GTEST_SKIP() << "tmux is not installed";
  KivHome h;
  testing::FakeCentre service(kAgentRoutes);
  answer_dashboard(service, full_dashboard());
  // With env -i the command sees just the variables listed here, and nothing of the developer's
  // own environment or of tmux. The pairs are put in single quotes, so no value may contain one.
  std::string command = "env -i";
  for (const auto& pair : h.env(local_env(service.port()))) command += " '" + pair + "'";
  test::Tmux tmux;
  // The golden text depends on this size of 100 columns by 48 rows; another size may wrap or cut
  // the screen.
  const auto screen = tmux.run(command + " " + KIV_BINARY + " dashboard", 100, 48);
  EXPECT_EQ(screen, golden("dashboard_styled.txt", screen));
}

TEST(Dashboard, PrintsNothingUnlessAllFiveArrive) {
  KivHome h;
  testing::FakeCentre service(kAgentRoutes);
  auto replies = full_dashboard();
  replies.devices_status = 502;
  replies.devices = R"({"error":"centre unreachable"})";
  answer_dashboard(service, replies);
  auto ran = h.kiv({"dashboard"}, local_env(service.port()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "✗ kiv: local service returned 502 Bad Gateway: {\"error\":\"centre unreachable\"}\n");
  // Devices is the third request, so a count of three shows that the command stops at the first
  // failure and does not ask for tasks or memories.
  EXPECT_EQ(service.seen().size(), 3u);

  replies = full_dashboard();
  // Now all five replies arrive with status 200 and the last one cannot be read. Output must still
  // be empty, so nothing may be printed before every reply has been parsed.
  replies.memories = R"({"items":[{}]})";
  answer_dashboard(service, replies);
  ran = h.kiv({"dashboard"}, local_env(service.port()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_TRUE(ran.err.starts_with("✗ kiv: invalid response from local service: ")) << ran.err;
}

}  // namespace
}  // namespace kiv::cli

// kiv watch against a scripted live channel of the test's own: what it prints, what it applies, and
// that the cursor never passes an event that has not been applied.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "http/websocket.hpp"
#include "json/api.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-sync/bodies.hpp"
#include "kiv-sync/frames.hpp"
#include "kiv_run.hpp"
#include "replica/db.hpp"
#include "replica/events.hpp"
#include "testing/fake_centre.hpp"

namespace kiv::cli {
namespace {

namespace asio = boost::asio;
using test::KivHome;
using testing::Canned;
using testing::FakeCentre;
using testing::Seen;

constexpr std::string_view kDeviceId = "6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d";
constexpr std::string_view kOther = "99999999-8888-4777-8666-555555555555";
// The slash, space and plus all need percent-encoding in a query, so the test can tell an encoded
// token from a raw one.
constexpr std::string_view kToken = "tok/ +SECRET";

// An event from the other device. Event and entity ids are new on each call, so two calls with the
// same seq give two different events; the text depends on seq alone, which lets line_of predict
// the printed line.
sync::SyncEvent message_event(std::int64_t seq) {
  sync::SyncEvent e;
  e.event_id = core::new_id();
  e.seq = seq;
  e.device_id = *core::parse_uuid_text(kOther);
  e.entity_type = "message";
  e.entity_id = core::new_id();
  e.op = sync::EventOp::Append;
  // The wall clock grows with seq, so event 2 is 1 ms newer than event 1.
  e.hlc_wall_ms = 1'772'352'309'000 + seq;
  e.payload = json::Value{{"conversation_id", "11111111-2222-4333-8444-555555555555"},
                          {"role", "user"},
                          {"content", "message " + std::to_string(seq)},
                          {"client_time", "2026-03-01T08:05:09Z"}};
  e.created_at = core::now_utc();
  return e;
}

// The line kiv watch must print for message_event(seq): 08:05 matches the payload's client_time,
// and 99999999 is the first group of kOther.
std::string line_of(std::int64_t seq) {
  return "#" + std::to_string(seq) + " 08:05 [99999999] user      message " + std::to_string(seq) + "\n";
}

std::vector<sync::SyncEvent> events(std::initializer_list<std::int64_t> seqs) {
  std::vector<sync::SyncEvent> out;
  for (auto s : seqs) out.push_back(message_event(s));
  return out;
}

// With stop_active set, the watch is expected to print its emergency stop line on stderr.
std::string welcome(std::int64_t next_seq, bool stop_active) {
  sync::ServerWelcome w;
  w.session_id = core::new_id();
  w.device_id = *core::parse_uuid_text(kDeviceId);
  w.user_id = core::new_id();
  w.server_time = core::now_utc();
  w.next_seq = next_seq;
  w.stop_active = stop_active;
  return json::to_text(sync::ServerFrame(w));
}

// next_seq is passed apart from the events so that a frame can claim more than it carries: event 4
// with next_seq 6 leaves 5 and 6 for a pull to fetch.
std::string events_frame(std::vector<sync::SyncEvent> list, std::int64_t next_seq) {
  sync::ServerEvents f;
  f.events = std::move(list);
  f.next_seq = next_seq;
  return json::to_text(sync::ServerFrame(f));
}

// The body of one pull answer. has_more tells the device to pull again from next_seq, so an empty
// page with has_more set and an unmoved next_seq is one that never advances.
std::string page(std::vector<sync::SyncEvent> list, std::int64_t next_seq, bool has_more) {
  sync::PullResponse r;
  r.events = std::move(list);
  r.next_seq = next_seq;
  r.has_more = has_more;
  r.server_time = core::now_utc();
  return json::to_text(r);
}

// What the channel sends after the device's first two messages (its hello and its first ping), then
// it closes; and what the device sent.
struct Script {
  struct Out {
    bool binary = false;
    std::string data;
  };
  std::vector<Out> frames;
  // Held while play appends to received. The frames need no lock, as each test fills them before
  // it builds the centre and play only reads them.
  std::mutex mutex;
  std::vector<std::string> received;
};

// Sends nothing until two text messages have come in, so no scripted frame can overtake the
// device's hello and ping. A message of another kind in their place ends the channel with nothing
// sent.
asio::awaitable<void> play(Script* script, http::WebSocket& ws) {
  for (int i = 0; i < 2; ++i) {
    auto m = co_await ws.receive();
    if (m.kind != http::WebSocketMessage::Kind::text) co_return;
    // Released at the end of each turn, so the lock is never held across a co_await.
    std::lock_guard lock(script->mutex);
    script->received.push_back(m.data);
  }
  for (const auto& out : script->frames) {
    if (out.binary) {
      (void)co_await ws.send_binary(out.data);
    } else {
      (void)co_await ws.send_text(out.data);
    }
  }
  (void)co_await ws.close();
  // Keeps reading after its own close until the device has closed or the socket has failed;
  // messages that still arrive in between are dropped and do not reach received.
  while (true) {
    auto m = co_await ws.receive();
    if (m.kind == http::WebSocketMessage::Kind::closed || m.kind == http::WebSocketMessage::Kind::failed)
      break;
  }
}

// A centre with the live channel of `script` and pull pages by their `since`.
class LiveCentre {
 public:
  // The script is kept by pointer and must outlive this object. pages_ is declared before centre_,
  // so it is built first and destroyed last, and the answer handler finds it there while the
  // centre exists.
  explicit LiveCentre(Script& script, std::map<std::int64_t, std::string> pages = {})
      : pages_(std::move(pages)),
        centre_({{"GET", "/v1/sync/pull"}}, [s = &script](http::WebSocket& ws) { return play(s, ws); }) {
    centre_.answer([this](const Seen& seen) {
      // The 6 steps over "since=": the target /v1/sync/pull?since=3&limit=200 gives 3.
      const auto at = seen.target.find("since=") + 6;
      const auto since = std::stoll(seen.target.substr(at, seen.target.find('&') - at));
      auto found = pages_.find(since);
      // A pull from a cursor the test did not plan for gets a 500 that names it, so the mistake
      // shows up in the watch's stderr.
      return found != pages_.end() ? Canned{200, found->second}
                                   : Canned{500, "no page for " + std::to_string(since)};
    });
  }
  std::string url() const { return centre_.url(); }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& s : centre_.seen()) out.push_back(s.target);
    return out;
  }

 private:
  std::map<std::int64_t, std::string> pages_;
  FakeCentre centre_;
};

// Reads the replica file in the home after kiv has ended, so it shows what was really stored and
// not what the process believed.
std::int64_t saved_cursor(const KivHome& h) {
  auto db = replica::open_local_db(replica::db_path(h.home()));
  return *replica::load_cursor(*db);
}

// The number of stored events, which may be below the cursor: in the gap test an empty page
// carries the cursor to 8 while 6 events are stored.
std::int64_t replicated(const KivHome& h) {
  auto db = replica::open_local_db(replica::db_path(h.home()));
  return *replica::count_events(*db);
}

// The welcome names seq 3 to an empty replica, so the watch pulls from 0 and gets 1 to 3; event 4
// then comes live. Broken JSON and an unknown type are reported and passed over, while the binary
// frame, the pong and the ack print nothing; none of them ends the watch.
TEST(Watch, CatchesUpAfterTheWelcomeThenFollowsAndReportsTheChannel) {
  Script script;
  sync::ServerStop stop{sync::StopScope::Global, true, "drill"};
  sync::ServerStop local_stop{sync::StopScope::Local, false, std::nullopt};
  script.frames = {{false, welcome(3, true)},
                   {false, events_frame(events({4}), 4)},
                   {false, json::to_text(sync::ServerFrame(stop))},
                   {false, json::to_text(sync::ServerFrame(local_stop))},
                   {false, R"({"type":"error","code":"busy","message":"slow \u001b[2J down"})"},
                   {false, "{"},
                   {false, R"({"type":"nope"})"},
                   {true, "binary"},
                   {false, R"({"type":"pong","ts_ms":1,"server_time":"2026-03-01T08:00:00Z"})"},
                   {false, R"({"type":"ack","accepted":1,"duplicates":0,"next_seq":4})"}};
  LiveCentre centre(script, {{0, page(events({1, 2, 3}), 3, false)}});
  KivHome h;
  // The extra slashes check that the address is joined cleanly: the expected line still has a
  // single slash before v1/ws.
  test::enrolled_home(h, centre.url() + "//", std::string(kToken), kDeviceId);

  auto ran = h.kiv({"watch"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  const std::string port = centre.url().substr(centre.url().rfind(':') + 1);
  EXPECT_EQ(ran.out, "connected to ws://127.0.0.1:" + port + "/v1/ws\nwelcome: server is at seq 3\n" +
                         line_of(1) + line_of(2) + line_of(3) + line_of(4) +
                         "server closed the connection\n");
  EXPECT_EQ(
      ran.err,
      "EMERGENCY STOP ACTIVE: \n"
      "stop frame: scope=global active=true drill\n"
      "stop frame: scope=local active=false \n"
      "server error [busy]: slow \\x1b[2J down\n"
      "ignoring malformed server frame: EOF while parsing an object at line 1 column 1\n"
      "ignoring malformed server frame: unknown variant `nope`, expected one of `welcome`, `events`, `ack`, "
      "`pong`, `stop`, `error` at line 1 column 14\n");
  EXPECT_EQ(saved_cursor(h), 4);
  EXPECT_EQ(replicated(h), 4);

  // The hello first, the first ping at once; the token travels percent-encoded and is never shown.
  ASSERT_EQ(script.received.size(), 2u);
  EXPECT_EQ(script.received[0], R"({"type":"hello","protocol_version":1,"device_id":")" +
                                    std::string(kDeviceId) + R"(","client_version":"0.1.0"})");
  EXPECT_TRUE(script.received[1].starts_with(R"({"type":"ping","ts_ms":)")) << script.received[1];
  // There is one pull only, because live event 4 follows directly on cursor 3 and leaves no gap.
  EXPECT_EQ(centre.targets(),
            (std::vector<std::string>{"/v1/ws?token=tok%2F%20%2BSECRET", "/v1/sync/pull?since=0&limit=200"}));
  // The word SECRET is the same in the raw and the percent-encoded token, so this search catches
  // both forms.
  EXPECT_EQ(ran.out.find("SECRET"), std::string::npos);
  EXPECT_EQ(ran.err.find("SECRET"), std::string::npos);
}

// Welcome 0 needs no pull, and live event 1 puts the cursor at 1. The lagged error pulls from 1
// and brings 2 and 3; the frame with next_seq 6 pulls from 3 and brings 4 to 6; the empty frame
// with next_seq 8 pulls from 6, and that empty page moves the cursor to 8.
TEST(Watch, GapsArePulledBeforeTheCursorMovesPastThem) {
  Script script;
  script.frames = {{false, welcome(0, false)},
                   {false, events_frame(events({1}), 1)},
                   // Dropped updates: the saved cursor (1) is where the pull starts.
                   {false, R"({"type":"error","code":"lagged","message":"live updates were dropped"})"},
                   // next_seq runs ahead of the frame's own events: the same pull fills the gap.
                   {false, events_frame(events({4}), 6)},
                   // An empty frame that raises next_seq raises the cursor through a pull too.
                   {false, events_frame({}, 8)},
                   // A frame behind the cursor leaves it.
                   {false, events_frame({}, 2)}};
  LiveCentre centre(
      script,
      {{1, page(events({2, 3}), 3, false)}, {3, page(events({4, 5, 6}), 6, false)}, {6, page({}, 8, false)}});
  KivHome h;
  test::enrolled_home(h, centre.url(), std::string(kToken), kDeviceId);

  auto ran = h.kiv({"watch"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.out.ends_with("welcome: server is at seq 0\n" + line_of(1) + line_of(2) + line_of(3) +
                                line_of(4) + line_of(5) + line_of(6) + "server closed the connection\n"))
      << ran.out;
  EXPECT_EQ(ran.err, "server error [lagged]: live updates were dropped\n");
  EXPECT_EQ(saved_cursor(h), 8);
  // Seq 4 comes in the live frame and again in the pulled page, under different event ids, yet it
  // is printed once and counted once.
  EXPECT_EQ(replicated(h), 6);
  const auto targets = centre.targets();
  // The first target is the websocket handshake, which is skipped here to compare the pulls alone.
  EXPECT_EQ(std::vector<std::string>(targets.begin() + 1, targets.end()),
            (std::vector<std::string>{"/v1/sync/pull?since=1&limit=200", "/v1/sync/pull?since=3&limit=200",
                                      "/v1/sync/pull?since=6&limit=200"}));
}

// Takes the ids, device and clock of message_event and turns it into an Update. The default entity
// is a new id on each call, so two events meant for the same entity must be given it explicitly.
sync::SyncEvent other_event(std::int64_t seq, std::string entity_type, json::Value payload,
                            const core::Uuid& entity = core::new_id()) {
  auto e = message_event(seq);
  e.entity_type = std::move(entity_type);
  e.entity_id = entity;
  e.op = sync::EventOp::Update;
  e.payload = std::move(payload);
  return e;
}

// Looks at the first row only, so it suits a replica with a single conversation. nullopt can mean
// a failed query or a missing row as well as a title that is null.
std::optional<std::string> conversation_title(const KivHome& h) {
  auto db = replica::open_local_db(replica::db_path(h.home()));
  auto stmt = db->prepare("SELECT title FROM conversations");
  if (!stmt || !stmt->expect_row()) return std::nullopt;
  return *stmt->column_opt_text(0);
}

// The device's own push comes back live after the pull that brought it, and newer events with it: an
// events frame at or below the cursor holds events the replica has, which change nothing of it.
TEST(Watch, AnEventsFrameAtOrBelowTheCursorLeavesANewerTitleAsItIs) {
  const auto conversation = core::new_id();
  const auto one = other_event(1, "conversation", json::Value{{"title", "one"}}, conversation);
  const auto two = other_event(2, "conversation", json::Value{{"title", "two"}}, conversation);
  Script script;
  // The pull has already brought both events and put the cursor at 2. The live frame then repeats
  // the older event under the same event id with next_seq 2; applying it blindly would turn the
  // title back to "one".
  script.frames = {{false, welcome(2, false)}, {false, events_frame({one}, 2)}};
  LiveCentre centre(script, {{0, page({one, two}, 2, false)}});
  KivHome h;
  test::enrolled_home(h, centre.url(), std::string(kToken), kDeviceId);
  auto ran = h.kiv({"watch"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(conversation_title(h), "two");
  EXPECT_EQ(saved_cursor(h), 2);
  EXPECT_EQ(replicated(h), 2);
}

// What the replica cannot apply is told as kiv sync tells it, for a live frame and for a catch-up.
TEST(Watch, AnEventNotAppliedIsToldAsAWarning) {
  // A payload with nothing but a kind, which the replica refuses as invalid.
  const json::Value unfit{{"kind", "fact"}};
  Script script;
  script.frames = {{false, welcome(2, false)},
                   {false, events_frame({other_event(3, "memory_item", unfit)}, 3)}};
  // Seq 2 is refused during the catch-up and seq 3 in a live frame, so both paths are covered. The
  // cursor must still reach 3: a refused event is passed, and does not hold up the ones after it.
  LiveCentre centre(script, {{0, page({message_event(1), other_event(2, "memory_item", unfit)}, 2, false)}});
  KivHome h;
  test::enrolled_home(h, centre.url(), std::string(kToken), kDeviceId);
  auto ran = h.kiv({"watch"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  for (int seq : {2, 3}) {
    const std::string told =
        "! event " + std::to_string(seq) + " not applied, passed: replicated memory has an invalid payload: ";
    EXPECT_NE(ran.out.find(told), std::string::npos) << ran.out;
  }
  // The warnings go to stdout among the events, so the one for seq 2 must stand before the line of
  // seq 3 and not be gathered at the end.
  EXPECT_LT(ran.out.find("! event 2"), ran.out.find("#3 memory_item"));
  EXPECT_EQ(saved_cursor(h), 3);
}

TEST(Watch, APullThatFailsOrNeverAdvancesEndsTheWatchWithTheCursorKept) {
  // The pages before the failing one stay printed and applied, the cursor just past them.
  struct Case {
    std::map<std::int64_t, std::string> pages;
    std::string err;
    // Serves three checks, as the events count up from 1: the saved cursor, the number of stored
    // events, and whether "#1" was printed.
    std::int64_t cursor;
  };
  // In the first case the pull from 0 brings event 1 and says there is more, but the pull from 1
  // is empty and still says so; going on would repeat the same request for ever. In the second no
  // page exists, so the first pull gets a 500 and the cursor stays at 0.
  const Case cases[] = {
      {{{0, page(events({1}), 1, true)}, {1, page({}, 1, true)}},
       "✗ kiv: could not pull the centre's log: the centre reported more events after 1 but sent none beyond "
       "it\n",
       1},
      {{}, "✗ kiv: HTTP 500 Internal Server Error: no page for 0\n", 0},
  };
  for (const auto& c : cases) {
    Script script;
    script.frames = {{false, welcome(5, false)}};
    LiveCentre centre(script, c.pages);
    KivHome h;
    test::enrolled_home(h, centre.url(), std::string(kToken), kDeviceId);
    auto ran = h.kiv({"watch"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, c.err);
    EXPECT_EQ(ran.out.find("#1") != std::string::npos, c.cursor == 1) << ran.out;
    EXPECT_EQ(saved_cursor(h), c.cursor);
    EXPECT_EQ(replicated(h), c.cursor);
  }
}

// A live channel that accepts the handshake, reads the device's hello and first ping, then resets the
// connection.
class ResettingChannel {
 public:
  // Port 0 lets the system choose a free port, which getsockname reads back. The socket is
  // listening before the thread starts, so a device may connect before accept is reached.
  ResettingChannel() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(fd_, 1);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes an accept that is still waiting because no device came; without it the join
  // could hang. The descriptor is closed only after the thread has stopped using it.
  ~ResettingChannel() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // The handshake answer the WebSocket protocol asks for: SHA-1 over the client's key and the
  // protocol's fixed GUID, with the raw digest bytes, not their hex text, in base64. A client
  // refuses the upgrade if it does not match.
  static std::string accept_key(const std::string& key) {
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[20];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha1(), nullptr);
    return core::encode_base64(std::string_view(reinterpret_cast<const char*>(digest), n));
  }

  // Handles one connection and returns. Bytes read but not yet used wait in `in`, and each part is
  // cut from its front once dealt with, since one read may bring more than was asked for.
  void serve() {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string in;
    // `want` is the total that `in` must hold, not the number of bytes to add. False means the
    // peer closed or the read failed first.
    auto fill = [&](std::size_t want) {
      char buf[4096];
      while (in.size() < want) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) return false;
        in.append(buf, static_cast<std::size_t>(n));
      }
      return true;
    };
    while (in.find("\r\n\r\n") == std::string::npos) {
      // The length of the request head is not known beforehand, so this asks for just one byte
      // more than is held.
      if (!fill(in.size() + 1)) break;
    }
    // The 19 is the length of "Sec-WebSocket-Key: "; the key runs from there to the end of its
    // line.
    const auto at = in.find("Sec-WebSocket-Key: ") + 19;
    const std::string key = in.substr(at, in.find("\r\n", at) - at);
    const std::string reply =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept_key(key) + "\r\n\r\n";
    (void)::write(c, reply.data(), reply.size());
    in.erase(0, in.find("\r\n\r\n") + 4);
    // Two masked client frames: the hello and the first ping.
    for (int frame = 0; frame < 2; ++frame) {
      if (!fill(2)) break;
      // The low seven bits of the second byte are the payload length, the top bit being the mask
      // flag. The value 126 says that the length follows in two bytes, high byte first: 0x01 0x2C
      // gives 256 + 44 = 300.
      std::size_t length = static_cast<unsigned char>(in[1]) & 0x7f;
      std::size_t head = 2;
      if (length == 126) {
        if (!fill(4)) break;
        length = (static_cast<std::size_t>(static_cast<unsigned char>(in[2])) << 8) |
                 static_cast<unsigned char>(in[3]);
        head = 4;
      }
      // The 4 is the masking key between head and payload, so a 100-byte message takes 2 + 4 + 100
      // = 106 bytes. The payload is dropped without unmasking, as only its length matters here.
      if (!fill(head + 4 + length)) break;
      in.erase(0, head + 4 + length);
    }
    // Lingering switched on with a time of zero makes close reset the connection instead of ending
    // it in order, which gives the device its "Connection reset by peer".
    linger hard{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(c);
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(Watch, ABrokenSocketEndsTheWatchAndNothingShowsTheToken) {
  ResettingChannel channel;
  KivHome h;
  test::enrolled_home(h, channel.url(), std::string(kToken), kDeviceId);
  auto ran = h.kiv({"watch"});
  // A channel lost after connecting is told on stderr but ends with status 0; a connection that
  // was never made ends with 1.
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.out.starts_with("connected to ws://")) << ran.out;
  EXPECT_EQ(ran.err, "socket error: Connection reset by peer\n");

  const auto closed = testing::closed_port();
  KivHome away;
  test::enrolled_home(away, "http://127.0.0.1:" + std::to_string(closed), std::string(kToken), kDeviceId);
  auto refused = away.kiv({"watch"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "✗ kiv: could not connect to ws://127.0.0.1:" + std::to_string(closed) +
                             "/v1/ws: connection to 127.0.0.1:" + std::to_string(closed) +
                             " failed: Connection refused\n");

  // Before any connection: the session first, then the enrolment.
  KivHome nobody;
  EXPECT_EQ(nobody.kiv({"watch"}).err, "✗ kiv: not logged in; run `kiv login`\n");
  // This home is already logged in, so with its device id taken away the enrolment check is the
  // one that stops it.
  auto identity = home::load_identity(away.home());
  identity->device_id.reset();
  ASSERT_TRUE(home::save_identity(away.home(), *identity).has_value());
  EXPECT_EQ(away.kiv({"watch"}).err, "✗ kiv: this device is not enrolled yet; run `kiv enroll`\n");
}

}  // namespace
}  // namespace kiv::cli

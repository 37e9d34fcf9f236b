// send, sync, messages and conversations: the real kiv on its own replica, against a recording centre
// of the test's own for the push and the pull.

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "json/api.hpp"
#include "kiv-sync/bodies.hpp"
#include "kiv_run.hpp"
#include "replica/db.hpp"
#include "replica/messages.hpp"
#include "replica/outbox.hpp"
#include "testing/fake_centre.hpp"

namespace kiv::cli {
namespace {

using test::KivHome;
using testing::Canned;
using testing::FakeCentre;
using testing::Seen;

// Listings show the first eight digits of a device id in brackets: [6f1c0b4e] marks this device's
// own messages and [99999999] those of the other one.
constexpr std::string_view kDeviceId = "6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d";
constexpr std::string_view kOther = "99999999-8888-4777-8666-555555555555";
constexpr std::string_view kConversation = "11111111-2222-4333-8444-555555555555";

// `n` counts copies, not bytes: 40000 copies of "é" are 40000 characters but 80000 bytes in UTF-8.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// One message of another device as the centre returns it.
sync::SyncEvent pulled_message(std::int64_t seq, std::string content) {
  sync::SyncEvent e;
  e.event_id = core::new_id();
  e.seq = seq;
  e.device_id = *core::parse_uuid_text(kOther);
  e.entity_type = "message";
  e.entity_id = core::new_id();
  e.op = sync::EventOp::Append;
  // This is 2026-03-01T08:05:09 UTC in milliseconds plus the seq, so it agrees with `client_time`
  // below and later messages sort later. The listings can therefore expect 08:05, whatever the
  // clock says when the test runs.
  e.hlc_wall_ms = 1'772'352'309'000 + seq;
  e.payload = json::Value{{"conversation_id", std::string(kConversation)},
                          {"role", "user"},
                          {"content", std::move(content)},
                          {"client_time", "2026-03-01T08:05:09Z"}};
  e.created_at = core::now_utc();
  return e;
}

// `next_seq` is the `since` of the following pull and the cursor the replica ends up with.
std::string page(const std::vector<sync::SyncEvent>& events, std::int64_t next_seq, bool has_more) {
  sync::PullResponse r;
  r.events = events;
  r.next_seq = next_seq;
  r.has_more = has_more;
  r.server_time = core::now_utc();
  return json::to_text(r);
}

// The push and pull routes, each answered as the test says; pulls by their `since`.
std::string accepted(std::uint32_t n) {
  // Doubled braces are literal ones to fmt. The same number serves as the accepted count and as
  // `next_seq`.
  return fmt::format(R"({{"accepted":{},"duplicates":0,"next_seq":{}}})", n, n);
}

// A centre whose answers a test can change between runs of kiv. Pushes are refused until told
// otherwise, and a pull is answered by the page stored for its `since`. The mutex guards those
// answers, since requests read them while the test may be setting them.
class SyncCentre {
 public:
  SyncCentre() : centre_({{"POST", "/v1/sync/push"}, {"GET", "/v1/sync/pull"}}) {
    // The handler keeps a pointer to this object, so the object must stay where it is; its mutex
    // already rules out copying and moving.
    centre_.answer([this](const Seen& seen) {
      std::lock_guard lock(mutex_);
      if (seen.target == "/v1/sync/push") {
        // With no fixed answer set, the reply accepts as many events as the body holds, so batches
        // of any size come out right.
        if (!push_)
          return Canned{200, accepted(json::from_text<sync::PushRequest>(seen.body)->events.size())};
        return *push_;
      }
      // The 6 skips `since=`, and the text is then cut at the next `&`:
      // `/v1/sync/pull?since=2&limit=200` gives "2".
      const auto since = seen.target.substr(seen.target.find("since=") + 6);
      auto found = pages_.find(since.substr(0, since.find('&')));
      // A `since` without a page gets an empty one with `next_seq` 0 and nothing more to come.
      return found != pages_.end() ? found->second : Canned{200, page({}, 0, false)};
    });
  }
  std::string url() const { return centre_.url(); }
  void push(Canned canned) {
    std::lock_guard lock(mutex_);
    push_ = std::move(canned);
  }
  // Every push is then answered with all its events accepted.
  void accept_pushes() {
    std::lock_guard lock(mutex_);
    push_.reset();
  }
  void pull(std::int64_t since, Canned canned) {
    // Setting a page for the same `since` again replaces the old one, which is how a test changes
    // the centre's answer halfway.
    std::lock_guard lock(mutex_);
    pages_[std::to_string(since)] = std::move(canned);
  }
  std::vector<Seen> seen(std::string_view path) const {
    std::vector<Seen> out;
    for (auto& s : centre_.seen()) {
      // A prefix match, because the target of a pull carries its query.
      if (s.target.starts_with(path)) out.push_back(s);
    }
    return out;
  }

 private:
  FakeCentre centre_;
  std::mutex mutex_;
  // The starting answer is a refusal, so a test that sets nothing sees its messages queued
  // offline.
  std::optional<Canned> push_ = Canned{503, "down"};
  std::map<std::string, Canned> pages_;
};

sqlite::Connection replica_of(const KivHome& h) {
  return std::move(*replica::open_local_db(replica::db_path(h.home())));
}

std::int64_t outbox_count(const KivHome& h) {
  auto db = replica_of(h);
  return *replica::count_outbox(db);
}

TEST(Send, TheTextIsCheckedBeforeAnythingElse) {
  // The words are joined by single blanks, and those count too: 3 × 43690 + 2 = 131072, exactly
  // the limit. One more "é" in the last case makes 131073.
  const std::string e43690 = repeat("é", 43690);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The first case is still only blanks after joining, and U+3000, a wide blank outside ASCII,
  // counts as blank as well.
  const Case cases[] = {
      {{"send", " ", "\t"}, "✗ kiv: message text cannot be empty\n"},
      {{"send", "\u3000"}, "✗ kiv: message text cannot be empty\n"},
      {{"send", e43690, e43690, e43690 + "é"}, "✗ kiv: message exceeds 131072 characters\n"},
  };
  for (const auto& c : cases) {
    KivHome h;  // neither enrolled nor logged in: the text fails first
    auto ran = h.kiv(c.args);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, c.err);
    // The home must not even have been created, which shows that the check comes before anything
    // is written.
    EXPECT_FALSE(std::filesystem::exists(h.home()));
  }

  // Exactly 131072 characters, most of them two bytes long, are taken; blanks between words count.
  // (All of them two bytes long would make an event past the centre's payload limit.)
  SyncCentre centre;
  KivHome h;
  test::enrolled_home(h, centre.url(), "tok", kDeviceId);
  // 40000 + 3690 is again 43690 characters, but 83690 bytes instead of 87380.
  const std::string mixed = repeat("é", 40000) + std::string(3690, 'x');
  auto ran = h.kiv({"send", mixed, mixed, mixed});
  EXPECT_EQ(ran.status, 0) << ran.err;
  auto db = replica_of(h);
  auto listed = replica::list_recent_messages(db, 10);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().content, mixed + " " + mixed + " " + mixed);

  auto bad = h.kiv({"send", "--conversation", "nope", "hi"});
  EXPECT_EQ(bad.err, "✗ kiv: invalid conversation UUID: invalid character: found `n` at 1\n");
  // The refused send has queued nothing; the one event is the long message, which the centre
  // turned down with its default 503.
  EXPECT_EQ(outbox_count(h), 1);
}

TEST(Send, QueuedOfflineThenSentWithItsMemories) {
  SyncCentre centre;
  KivHome h;
  test::enrolled_home(h, centre.url(), "tok", kDeviceId);

  // The centre refuses: the message stays queued, the command succeeds.
  auto first = h.kiv({"send", "hello", "world"});
  EXPECT_EQ(first.status, 0) << first.err;
  auto db = replica_of(h);
  const auto conversation = replica::load_default_conversation(db)->to_string();
  EXPECT_EQ(first.out, "! Queued offline in conversation " + conversation + "\n");
  EXPECT_EQ(first.err, "centre unreachable: HTTP 503 Service Unavailable: down\n");
  // Each word keeps its own blanks and one more is put between them, so " spaced " and "out " are
  // stored with two blanks in the middle. Without --conversation the message goes to the same
  // default conversation as the first.
  auto second = h.kiv({"send", " spaced ", "out "});
  EXPECT_EQ(second.out, "! Queued offline in conversation " + conversation + "\n");
  auto messages = replica::list_conversation_messages(db, *core::parse_uuid_text(conversation), 10);
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_EQ((*messages)[0].content, "hello world");
  EXPECT_EQ((*messages)[1].content, " spaced  out ");
  EXPECT_EQ(outbox_count(h), 2);

  // The centre takes the batch: the queued ones go along, the memory found in the text too.
  centre.push({200, accepted(4)});
  auto sent = h.kiv({"send", "--conversation", "11111111-2222-4333-8444-555555555555", "--title", "T", "my",
                     "name", "is", "Ada"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sent.out, "✓ Sent to conversation " + std::string(kConversation) + "\nExtracted 1 memory\n");
  EXPECT_EQ(sent.err, "");
  EXPECT_EQ(outbox_count(h), 0);

  const auto pushes = centre.seen("/v1/sync/push");
  // One push per send; the first two were the refused ones. The last batch keeps the order of
  // queueing, so the new message is at index 2 and its memory at 3.
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[2].authorization, "Bearer tok");
  auto batch = json::from_text<sync::PushRequest>(pushes[2].body);
  ASSERT_TRUE(batch.has_value()) << pushes[2].body;
  ASSERT_EQ(batch->events.size(), 4u);
  EXPECT_EQ(batch->events[0].entity_type, "message");
  EXPECT_EQ(batch->events[3].entity_type, "memory_item");
  // The message payload always carries the title and the agent, as text or null, in name order.
  const auto payload = json::to_text(batch->events[2].payload);
  EXPECT_TRUE(payload.starts_with(R"({"agent_id":null,"client_time":")")) << payload;
  EXPECT_TRUE(payload.ends_with(R"(","content":"my name is Ada","conversation_id":")" +
                                std::string(kConversation) + R"(","conversation_title":"T","role":"user"})"))
      << payload;
  // Wall time and counter are folded into one number, so the counter only decides between events
  // of the same millisecond. This orders rightly while the counter stays below 100000.
  EXPECT_LT(batch->events[0].hlc_wall_ms * 100000 + batch->events[0].hlc_counter,
            batch->events[1].hlc_wall_ms * 100000 + batch->events[1].hlc_counter);
}

TEST(Sync, DrainsTheOutboxThenPullsEverything) {
  SyncCentre centre;
  KivHome h;
  test::enrolled_home(h, centre.url(), "tok", kDeviceId);
  // Puts events straight into the outbox without running kiv. A failed ASSERT leaves only this
  // lambda, not the test.
  auto queue = [&](int n) {
    auto db = replica_of(h);
    for (int i = 0; i < n; ++i) {
      sync::NewEvent e;
      e.event_id = core::new_id();
      e.entity_type = "conversation";
      e.entity_id = core::new_id();
      e.op = sync::EventOp::Update;
      e.hlc_wall_ms = 1000 + i;
      e.payload = json::Value::object({});
      ASSERT_TRUE(replica::queue_event(db, e).has_value());
    }
  };
  queue(250);
  centre.accept_pushes();
  // The first page says there is more, so kiv must ask again from 2. The gap between seq 2 and 5
  // does no harm: the cursor follows `next_seq`.
  centre.pull(0, {200, page({pulled_message(1, "one"), pulled_message(2, "two\nlines")}, 2, true)});
  centre.pull(2, {200, page({pulled_message(5, "five")}, 5, false)});

  auto ran = h.kiv({"sync"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // The line break inside the second message is shown as a blank, so each pulled message stays on
  // one line.
  EXPECT_EQ(ran.out,
            "✓ sync complete: pushed 250, pulled 3, cursor 0 -> 5\n"
            "#1 08:05 [99999999] user      one\n"
            "#2 08:05 [99999999] user      two lines\n"
            "#5 08:05 [99999999] user      five\n");
  EXPECT_EQ(outbox_count(h), 0);
  const auto pushes = centre.seen("/v1/sync/push");
  // 250 events go out as one batch of 200 and one of 50.
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(json::from_text<sync::PushRequest>(pushes[0].body)->events.size(), 200u);
  EXPECT_EQ(json::from_text<sync::PushRequest>(pushes[1].body)->events.size(), 50u);
  const auto pulls = centre.seen("/v1/sync/pull");
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[0].target, "/v1/sync/pull?since=0&limit=200");
  EXPECT_EQ(pulls[1].target, "/v1/sync/pull?since=2&limit=200");
  {
    auto db = replica_of(h);
    EXPECT_EQ(*replica::load_cursor(db), 5);
  }

  // The push fails, the pull goes on; then nothing is queued and nothing new: no push at all.
  queue(50);
  centre.push({500, "x"});
  // Needed because the fallback page would answer with `next_seq` 0 instead of 5.
  centre.pull(5, {200, page({}, 5, false)});
  auto refused = h.kiv({"sync"});
  EXPECT_EQ(refused.status, 0) << refused.err;
  // A failed push is only noted at the end of the line: the exit status stays 0 and the 50 events
  // stay queued for the next run.
  EXPECT_EQ(
      refused.out,
      "✓ sync complete: pushed 0, pulled 0, cursor 5 -> 5 (push error: HTTP 500 Internal Server Error: x)\n");
  EXPECT_EQ(outbox_count(h), 50);
  centre.accept_pushes();
  ASSERT_EQ(h.kiv({"sync"}).status, 0);
  auto quiet = h.kiv({"sync"});
  EXPECT_EQ(quiet.out, "✓ sync complete: pushed 0, pulled 0, cursor 5 -> 5\n");
  // Two pushes from the first sync, one refused and one that took the 50 events; the quiet run
  // adds none.
  EXPECT_EQ(centre.seen("/v1/sync/push").size(), 4u);

  // A failing pull fails the command, the pages before it staying applied; so does a page that says
  // there is more without moving on.
  centre.pull(5, {200, page({pulled_message(6, "six")}, 6, true)});
  centre.pull(6, {502, "gateway"});
  auto failed = h.kiv({"sync"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "✗ kiv: HTTP 502 Bad Gateway: gateway\n");
  // `next_seq` equals the `since` that was asked for while more is promised. Following it would
  // repeat the same request for ever, so kiv stops with an error.
  centre.pull(6, {200, page({}, 6, true)});
  auto stuck = h.kiv({"sync"});
  EXPECT_EQ(
      stuck.err,
      "✗ kiv: could not pull the centre's log: the centre reported more events after 6 but sent none beyond "
      "it\n");
  auto db = replica_of(h);
  // The page with message 6 was kept although its run failed, so the next run started at 6. The
  // replica now holds messages 1, 2, 5 and 6.
  EXPECT_EQ(*replica::load_cursor(db), 6);
  EXPECT_EQ(replica::list_recent_messages(db, 10)->size(), 4u);
}

TEST(ReplicaViews, MessagesAndConversations) {
  SyncCentre centre;
  KivHome h;
  test::enrolled_home(h, centre.url(), "tok", kDeviceId);

  auto empty = h.kiv({"messages"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  auto db = replica_of(h);
  const auto fallback = replica::load_default_conversation(db)->to_string();
  EXPECT_EQ(empty.out, "No messages in " + fallback + " yet. Run `kiv sync` or `kiv send` first.\n");
  // The same output twice means that the default conversation's id was stored on first use and not
  // made anew. It is still not listed by `conversations` while it has no messages.
  EXPECT_EQ(h.kiv({"messages"}).out, empty.out);
  EXPECT_EQ(h.kiv({"conversations"}).out, "No conversations in the local replica yet.\n");

  centre.pull(
      0, {200, page({pulled_message(1, "first"), pulled_message(2, "second"), pulled_message(3, "third")}, 3,
                    false)});
  ASSERT_EQ(h.kiv({"sync"}).status, 0);
  // No push answer is set, so this message stays in the outbox and is later marked "(local)"
  // instead of carrying a seq.
  ASSERT_EQ(h.kiv({"send", "mine\tand\nmore"}).status, 0);

  const std::string header = "╔═ KIV // MESSAGES " + repeat("═", 56) + "╗\n";
  auto two = h.kiv({"messages", "--conversation", std::string(kConversation), "--limit", "2"});
  // A limit of 2 out of three gives the first two messages, not the latest two.
  EXPECT_EQ(
      two.out,
      header + "08:05 [99999999] user      first  (seq 1)\n08:05 [99999999] user      second  (seq 2)\n");
  auto own = h.kiv({"messages"});
  // The message was sent just now, so its time is masked. Unlike the summary of sync, this view
  // prints the tab and the line break as they are.
  EXPECT_EQ(test::masked(own.out, R"(\d\d:\d\d \[)", "HH:MM ["),
            header + "HH:MM [6f1c0b4e] user      mine\tand\nmore  (local)\n");
  auto listed = h.kiv({"conversations"});
  EXPECT_EQ(listed.out, fallback + "\n" + std::string(kConversation) + "\n");
  EXPECT_EQ(h.kiv({"conversations", "--limit", "1"}).out, fallback + "\n");
  // A limit of 0 leaves no rows, which prints the same sentence as an empty replica.
  EXPECT_EQ(h.kiv({"conversations", "--limit", "0"}).out, "No conversations in the local replica yet.\n");

  // A bad conversation is refused after the replica is opened (a fresh home gets its replica).
  KivHome fresh;
  // Only the directory is made, with no enrolment, so the replica file found at the end can only
  // come from this command.
  std::filesystem::create_directories(fresh.home());
  auto bad = fresh.kiv({"messages", "--conversation", "x"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "✗ kiv: invalid conversation UUID: invalid character: found `x` at 1\n");
  EXPECT_TRUE(fresh.has("kiv.sqlite"));
}

}  // namespace
}  // namespace kiv::cli

// The push after a content write, against a centre that answers in-process: what the reply says of it
// and what leaves the outbox.

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "json/api.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-core/sha256.hpp"
#include "kiv-core/text.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-home/session.hpp"
#include "local/routes/handlers.hpp"
#include "replica/db.hpp"
#include "replica/outbox.hpp"

namespace kiv::local {
namespace {

using test::must;

// Runs the message, file and memory handlers as coroutines on a temporary home, against a centre
// double that gives a preset answer and notes the size of the last batch it got. A test sets
// `answer` where it matters, calls a handler, then reads the effect in three places: the JSON
// reply, `received`, and the local database through a fresh connection. The first two tests follow
// writes that reach the outbox and are pushed. The last two follow writes refused earlier, which
// must leave the outbox, the tables and `received` at zero.
struct FakeCentre final : testing::CentreDouble, std::enable_shared_from_this<FakeCentre> {
  core::Result<sync::PushResponse> answer = sync::PushResponse{};
  // Overwritten by each push, not summed, so it describes the last batch only.
  std::size_t received = 0;

  core::Result<std::shared_ptr<centre_client::Centre>> at(std::string_view) const override {
    // `shared_from_this` needs an object already owned by a `shared_ptr`, hence the `make_shared`
    // in the fixture. The cast is there because `at` is const while the caller gets a centre it
    // may push to.
    return std::const_pointer_cast<FakeCentre>(shared_from_this());
  }
  boost::asio::awaitable<centre_client::PushResult> push(std::string_view, sync::PushRequest batch) override {
    // Noted before answering, so a push that is answered with a failure is counted too.
    received = batch.events.size();
    co_return answer;
  }
};

class ContentPush : public test::Home {
 protected:
  void SetUp() override {
    // The base sets `home_` and a state whose centres are unavailable; it has to run first, since
    // the next line builds a second state on the same home with the fake centre.
    test::Home::SetUp();
    state_ = must(LocalState::create(home_, centre_));
    home::Identity identity{"c2VjcmV0",   "test",       "linux",        core::new_id(),
                            std::nullopt, std::nullopt, core::now_utc()};
    must(home::save_identity(home_, identity));
    auto when = core::now_utc();
    // An expired session would end the push before the centre is contacted, so the expiry lies an
    // hour ahead.
    when.seconds += 3600;
    must(home::save_session(home_, home::Session{"https://centre.example", "tok", when, std::nullopt}));
  }
  // Opens its own connection on each call, so it counts what the handler has committed.
  std::int64_t queued() {
    auto db = this->db();
    return must(replica::count_outbox(db));
  }
  json::Value message(std::string text) {
    auto reply =
        test::run(send_message(state_, api::SendMessageRequest{std::move(text), std::nullopt, std::nullopt}));
    // The write itself must succeed whatever the push did: a centre that fails still gives a 200,
    // with the failure told in the body.
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return json::parse_value(reply.body).value_or(json::Value());
  }

  // A member initialiser, so the centre exists before `SetUp` hands it to the state. Each test
  // gets a new fixture, so `received` starts at 0.
  std::shared_ptr<FakeCentre> centre_ = std::make_shared<FakeCentre>();
};

TEST_F(ContentPush, AnAcceptedPushEmptiesTheOutboxAndIsReported) {
  // The first two numbers are the accepted events and the duplicates; the reply's `pushed` repeats
  // the first.
  centre_->answer = sync::PushResponse{2, 0, 7};
  auto reply = message("my name is Ada");
  EXPECT_EQ(centre_->received, 2u);  // the message and its memory
  EXPECT_EQ(reply["pushed"], 2);
  EXPECT_EQ(reply["queued"], false);
  EXPECT_EQ(reply["error"], nullptr);
  EXPECT_EQ(queued(), 0);

  // The preset answer still says two accepted, whatever this write sends; only `queued` is
  // checked.
  auto file = test::run(register_file(state_, api::FileRegisterRequest{"f",
                                                                       std::nullopt,
                                                                       std::nullopt,
                                                                       core::sha256_hex("f"),
                                                                       std::nullopt,
                                                                       std::nullopt,
                                                                       std::nullopt,
                                                                       std::nullopt,
                                                                       {}}));
  EXPECT_EQ(file.status, 200u) << file.body;
  EXPECT_EQ(json::parse_value(file.body).value()["queued"], false);
}

TEST_F(ContentPush, DuplicatesAndRefusalsLeaveTheReplyQueued) {
  // None accepted, one duplicate. The reply's `queued` follows from that and not from the outbox,
  // so it is true here although the outbox ends up empty.
  centre_->answer = sync::PushResponse{0, 1, 7};
  auto duplicate = message("one");
  EXPECT_EQ(duplicate["pushed"], 0);
  EXPECT_EQ(duplicate["queued"], true);
  EXPECT_EQ(duplicate["error"], nullptr);
  EXPECT_EQ(queued(), 0);  // sent, so removed

  centre_->answer = core::fail(core::Error("server unreachable"));
  auto refused = message("two");
  EXPECT_EQ(refused["queued"], true);
  EXPECT_EQ(refused["error"], "server unreachable");
  // The events of "one" are gone already, so this is the single event of "two", which stays for a
  // later push.
  EXPECT_EQ(queued(), 1);
}

// A write whose event the centre would refuse records nothing and is answered with the centre's own
// words: 413 for a payload over the centre's limit, here a message of 100,000 three-byte characters
// (under the character limit) and a file of 300 KB.
TEST_F(ContentPush, AnEventTheCentreWouldRefuseIsNotRecorded) {
  // Called on the spot so that this connection is closed again before the handlers write.
  const auto clock_before = [&] {
    auto db = this->db();
    return replica::get_meta(db, "hlc");
  }();
  std::string euros;
  // 100,000 times 3 bytes makes 300,000 bytes, over the limit of 262,144 before anything else in
  // the payload is counted.
  for (int i = 0; i < 100'000; ++i) euros += "\u20ac";
  auto big_message =
      test::run(send_message(state_, api::SendMessageRequest{euros, std::nullopt, std::nullopt}));
  auto big_file =
      test::run(register_file(state_, api::FileRegisterRequest{"big.bin",
                                                               std::nullopt,
                                                               core::encode_base64(core::Bytes(300'000, 7)),
                                                               std::nullopt,
                                                               std::nullopt,
                                                               std::nullopt,
                                                               std::nullopt,
                                                               std::nullopt,
                                                               {}}));
  for (const auto* reply : {&big_message, &big_file}) {
    EXPECT_EQ(reply->status, 413u) << reply->body;
    auto error = json::parse_value(reply->body).value()["error"].get<std::string>();
    // Only the words around the measured size are compared, so the test does not depend on how
    // many bytes the rest of the payload takes.
    EXPECT_TRUE(error.starts_with("payload too large: event payload is ")) << error;
    EXPECT_TRUE(error.ends_with(" bytes, the limit is 262144")) << error;
  }
  EXPECT_EQ(centre_->received, 0u) << "nothing was pushed";
  EXPECT_EQ(queued(), 0);
  auto db = this->db();
  // A refused write must not advance the stored clock either.
  EXPECT_EQ(replica::get_meta(db, "hlc"), clock_before);
  for (const char* table : {"messages", "memory_items", "files", "file_versions"}) {
    // A table name cannot be a bound parameter, so it is joined in from the fixed list. `count(*)`
    // gives one row even for an empty table.
    auto n = db.prepare(std::string("SELECT count(*) FROM ") + table).value();
    ASSERT_TRUE(n.expect_row());
    EXPECT_EQ(n.column_int64(0).value(), 0) << table;
  }
}

// A write holding a text the centre could not store (a key over its bound, a hash that is no SHA-256,
// U+0000) records nothing and is answered 400 with the centre's own words.
TEST_F(ContentPush, ATextTheCentreCouldNotStoreIsRefusedBeforeTheOutbox) {
  // The length is given because construction from a plain literal would stop at the zero byte and
  // leave just "a".
  const std::string nul("a\0b", 3);
  // These three helpers vary only the texts under test and keep the rest constant, so a refusal
  // can be traced to the text passed in.
  auto memory = [&](std::string key) {
    return test::run(
        add_memory(state_, api::MemoryAddRequest{"fact", std::move(key), 1, std::nullopt, std::nullopt}));
  };
  auto file = [&](std::string name, std::string hash) {
    return test::run(register_file(state_, api::FileRegisterRequest{std::move(name),
                                                                    std::nullopt,
                                                                    std::nullopt,
                                                                    std::move(hash),
                                                                    std::nullopt,
                                                                    std::nullopt,
                                                                    std::nullopt,
                                                                    std::nullopt,
                                                                    {}}));
  };
  auto message = [&](std::string text, std::optional<std::string> title) {
    return test::run(
        send_message(state_, api::SendMessageRequest{std::move(text), std::nullopt, std::move(title)}));
  };
  const std::string bad_hash = "invalid input: file content hash must be 64 lower-case hexadecimal digits";
  const std::string with_nul = "invalid input: payload must not contain U+0000";
  struct Case {
    http::Response reply;
    std::string error;
  };
  // The handlers run while this list is built, so all the writes are over before the first check.
  // The hashes fail in two ways: "h" is too short, and the upper-case digest has the right length
  // but the wrong case. The zero byte is tried in a memory key, a file name, a message text and a
  // title.
  const std::vector<Case> cases = {
      {memory(std::string(10'000, 'k')), "invalid input: memory key exceeds 1024 bytes"},
      {memory(nul), with_nul},
      {file("f", "h"), bad_hash},
      {file("f", core::to_upper(core::sha256_hex("f"))), bad_hash},
      {file(nul, core::sha256_hex("f")), with_nul},
      {message(nul, std::nullopt), with_nul},
      {message("hello", nul), with_nul},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply.status, 400u) << c.reply.body;
    // Compared whole, unlike the size message above, since these texts hold no measured number.
    EXPECT_EQ(json::parse_value(c.reply.body).value()["error"], c.error) << c.reply.body;
  }
  EXPECT_EQ(centre_->received, 0u) << "nothing was pushed";
  EXPECT_EQ(queued(), 0);
  auto db = this->db();
  for (const char* table : {"messages", "memory_items", "files"}) {
    auto n = db.prepare(std::string("SELECT count(*) FROM ") + table).value();
    ASSERT_TRUE(n.expect_row());
    EXPECT_EQ(n.column_int64(0).value(), 0) << table;
  }
}

}  // namespace
}  // namespace kiv::local

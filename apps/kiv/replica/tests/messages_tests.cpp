/*
 * Applies message and conversation events to a temporary database and checks what the listing
 * functions make of the rows. Messages and conversations live in separate tables: a conversation
 * is listed because it has messages, while its own row only adds a title and an archive mark. The
 * fixture numbers and applies events in one step, so the order of calls in a test is the order of
 * arrival. Later parts damage stored columns with SQL to show which faults a reader passes over
 * and which fail the whole read.
 */
#include <gtest/gtest.h>

#include "replica/messages.hpp"
#include "replica/tests/helpers.hpp"

namespace kiv::replica::test {
namespace {

struct MessagesTest : ::testing::Test {
  TempHome home;
  sqlite::Connection db = open_db(home.db());
  core::Uuid device = core::new_id();
  std::int64_t seq = 0;

  // Builds and applies the event at once, with the next seq and counter 0. The role is fixed to
  // Assistant, and without a client time the payload carries none.
  void message(const core::Uuid& id, const core::Uuid& conversation, std::string content, std::int64_t wall,
               std::optional<std::string> client_time = std::nullopt,
               sync::EventOp op = sync::EventOp::Create, std::optional<std::string> title = std::nullopt) {
    sync::MessagePayload p;
    p.conversation_id = conversation;
    p.role = core::MessageRole::Assistant;
    p.content = std::move(content);
    p.conversation_title = std::move(title);
    if (client_time) p.client_time = at(*client_time);
    auto e = sync_event(++seq, device, "message", id, op, payload(p), wall, 0);
    must(apply_one(db, e));
  }

  // Takes the body as JSON text so that a test can tell a member left out from one that is present
  // but empty or false.
  void conversation(const core::Uuid& id, std::string body) {
    auto e = sync_event(++seq, device, "conversation", id, sync::EventOp::Update, js(body));
    must(apply_one(db, e));
  }
};

TEST_F(MessagesTest, EventsWriteTheWholeRowWhateverTheOpOrStamp) {
  const auto m = core::new_id();
  const auto c = core::new_id();
  message(m, c, "newer", 2000, "2025-03-01T09:30:00Z");
  message(m, c, "newer", 2000, "2025-03-01T09:30:00Z");
  // The last delivery has an older stamp, a Delete op and no client time, yet it replaces the row:
  // arrival decides, not the stamp, and the op does not remove the message.
  message(m, c, "older", 1000, std::nullopt, sync::EventOp::Delete, "a title");
  auto listed = must(list_conversation_messages(db, c, 1000));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].content, "older");
  EXPECT_EQ(listed[0].hlc.wall_ms, 1000);
  EXPECT_EQ(listed[0].seq, 3);
  EXPECT_EQ(listed[0].role, core::MessageRole::Assistant);
  EXPECT_EQ(listed[0].device_id, device);
  // The earlier client time is gone because the row is written whole, not filled in where the new
  // event has a value.
  EXPECT_EQ(listed[0].client_time, std::nullopt);
  // The title sent inside the message creates no conversation row, and the conversation is listed
  // without a title.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM conversations"), 0);
  EXPECT_EQ(must(list_conversations(db, 500)).front().title, std::nullopt);
}

TEST_F(MessagesTest, ConversationEventsKeepOrChangeTitleAndArchiveMark) {
  const auto c = core::new_id();
  auto archived_at = [&] { return text_of_query(db, "SELECT archived_at FROM conversations"); };
  auto title = [&] { return text_of_query(db, "SELECT title FROM conversations"); };
  conversation(c, R"({"title":"Plans","archived":true})");
  const auto first = archived_at();
  ASSERT_TRUE(first.has_value());
  // An empty body keeps both columns. The archive time stays the first one, so the mark is not set
  // anew.
  conversation(c, R"({})");
  EXPECT_EQ(archived_at(), first);
  EXPECT_EQ(title(), "Plans");
  // False clears the mark, and an empty title is stored as an empty text, not as NULL.
  conversation(c, R"({"archived":false,"title":""})");
  EXPECT_EQ(archived_at(), std::nullopt);
  EXPECT_EQ(title(), "");
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM conversations"), 1);
  // A conversation without messages is not listed.
  EXPECT_TRUE(must(list_conversations(db, 500)).empty());
}

TEST_F(MessagesTest, ConversationSummaries) {
  const auto c1 = core::new_id();
  const auto c2 = core::new_id();
  EXPECT_TRUE(must(list_conversations(db, 500)).empty());
  // The latest client time belongs to the message with the oldest stamp. This tells the two rules
  // apart: the preview comes from stamp 300, the last activity from the latest client time, 2
  // March.
  message(core::new_id(), c1, "late client time", 100, "2025-03-02T00:00:00Z");
  message(core::new_id(), c1, "newest stamp", 300, "2025-03-01T00:00:00Z");
  message(core::new_id(), c1, "no client time", 200);
  message(core::new_id(), c2, "other", 250);
  conversation(c1, R"({"title":"First"})");

  auto summaries = must(list_conversations(db, 500));
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].id, c1);
  EXPECT_EQ(summaries[0].message_count, 3);
  EXPECT_EQ(summaries[0].preview, "newest stamp");
  EXPECT_EQ(summaries[0].last_activity, at("2025-03-02T00:00:00Z"));
  EXPECT_EQ(summaries[0].title, "First");
  EXPECT_EQ(summaries[1].id, c2);
  // The only message of this conversation has no client time, so there is no activity to report.
  EXPECT_EQ(summaries[1].last_activity, std::nullopt);
  EXPECT_EQ(summaries[1].title, std::nullopt);
  EXPECT_TRUE(must(list_conversations(db, 0)).empty());

  // Recent messages are taken across conversations, newest stamp first: 300, then 250.
  auto recent = must(list_recent_messages(db, 2));
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].content, "newest stamp");
  EXPECT_EQ(recent[1].content, "other");
  // A single conversation reads the other way round, by stamp 100, 200, 300.
  auto oldest_first = must(list_conversation_messages(db, c1, 1000));
  ASSERT_EQ(oldest_first.size(), 3u);
  EXPECT_EQ(oldest_first[0].content, "late client time");
  EXPECT_TRUE(must(list_conversation_messages(db, core::new_id(), 1000)).empty());

  // Unreadable client times are absent, not errors; an unknown role fails the whole read.
  exec(db, "UPDATE messages SET client_time = 'soon'");
  EXPECT_EQ(must(list_conversations(db, 500))[0].last_activity, std::nullopt);
  EXPECT_EQ(must(list_recent_messages(db, 1))[0].client_time, std::nullopt);
  exec(db, "UPDATE messages SET role = 'User' WHERE content = 'other'");
  EXPECT_EQ(failure(list_recent_messages(db, 10)),
            "could not read local messages: Conversion error from type Text at index: 3, unknown role: User");
  // The role is repaired first so that the next failure comes from the counter. 4294967296 is one
  // more than a 32-bit unsigned integer can hold, and it is refused, not cut down to 0.
  exec(db, "UPDATE messages SET role = 'user', hlc_counter = 4294967296 WHERE content = 'other'");
  EXPECT_EQ(failure(list_recent_messages(db, 10)),
            "could not read local messages: Integer 4294967296 out of range at index 7");
  // One conversation id that is not a UUID fails the list for the other conversation as well.
  exec(db, "UPDATE messages SET conversation_id = 'nope' WHERE content = 'other'");
  EXPECT_EQ(
      failure(list_conversations(db, 10)).rfind("could not list local conversations: Conversion error", 0),
      0u);
}

TEST_F(MessagesTest, ConversationIdsByLatestStamp) {
  const auto a = core::new_id();
  const auto b = core::new_id();
  const auto c = core::new_id();
  EXPECT_TRUE(must(list_local_conversations(db, 10)).empty());
  message(core::new_id(), a, "a", 300);
  message(core::new_id(), b, "b", 100);
  // This conversation has stamps 50 and 200. Its latest one counts, which puts it between a at 300
  // and b at 100.
  message(core::new_id(), c, "c old", 50);
  message(core::new_id(), c, "c", 200);
  // Has a row of its own but no message, so it must not appear in the ids below.
  conversation(core::new_id(), R"({"title":"without messages"})");
  EXPECT_EQ(must(list_local_conversations(db, 10)), (std::vector<core::Uuid>{a, c, b}));
  EXPECT_EQ(must(list_local_conversations(db, 2)), (std::vector<core::Uuid>{a, c}));
  EXPECT_TRUE(must(list_local_conversations(db, 0)).empty());
  // The damaged conversation sorts last, so the limit has to be large enough to reach it.
  exec(db, "UPDATE messages SET conversation_id = 'nope' WHERE content = 'b'");
  EXPECT_EQ(failure(list_local_conversations(db, 10))
                .rfind("could not list local conversations: Conversion error", 0),
            0u);
}

TEST_F(MessagesTest, ALocallySavedMessageTakesTheCentresSeqWhenItComesBack) {
  api::LocalMessage sent;
  sent.message_id = core::new_id();
  sent.conversation_id = core::new_id();
  sent.device_id = device;
  sent.role = core::MessageRole::User;
  sent.content = "hello";
  sent.client_time = at("2025-03-01T09:30:00.123456Z");
  sent.hlc = {1234, 5};
  // Saved directly, without an event, so the seq stays 0 until the message comes back with one.
  must(upsert_message(db, sent));
  auto stored = must(list_recent_messages(db, 10));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].seq, 0);
  EXPECT_EQ(stored[0].client_time, sent.client_time);
  // The stored text keeps the microseconds and writes UTC as an offset in place of the Z.
  EXPECT_EQ(text_of_query(db, "SELECT client_time FROM messages"), "2025-03-01T09:30:00.123456+00:00");

  // message() raises the number before using it, so the returning event carries 77. It has the
  // same message id and so lands on the row saved above.
  seq = 76;
  message(sent.message_id, sent.conversation_id, "hello", 1234, "2025-03-01T09:30:00.123456Z");
  EXPECT_EQ(must(list_recent_messages(db, 10))[0].seq, 77);
}

}  // namespace
}  // namespace kiv::replica::test

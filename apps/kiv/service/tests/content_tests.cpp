// The content routes of the running binary: messages, conversations, memories and conflicts, with the
// replica and outbox they leave behind.

#include <algorithm>
#include <future>

#include "content_fixture.hpp"

namespace kiv::service::test {
namespace {

// The refusals run in sequence on one home, each changing the identity or session files for the
// next. The outbox must stay empty until the last request, which is accepted.
TEST_F(Content, MessageChecksAnswer500AndRecordNothing) {
  const std::string four_byte = "\xF0\x9F\x98\x80";
  std::string wide;
  // This makes 131072 characters in 524288 bytes: exactly at the character limit, but four times
  // as long in bytes.
  for (int i = 0; i < 131072; ++i) wide += four_byte;
  struct Case {
    std::string text;
    std::string error;
  };
  // The first text ends in a blank outside ASCII, so trimming must know more than the ASCII ones.
  // The other two are one character over the limit, once in single-byte and once in four-byte
  // characters.
  const Case cases[] = {
      {" \t\n\xE2\x80\x83", "message text cannot be empty"},
      {std::string(131073, 'a'), "message exceeds 131072 characters"},
      {wide + "x", "message exceeds 131072 characters"},
  };
  for (const auto& c : cases) {
    auto r = post_json("/v1/messages", json::Value{{"text", c.text}});
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(r.body, error_of(c.error));
  }
  // The identity is now saved without a device id; after that it is removed altogether, which must
  // give a different error.
  enroll(std::nullopt);
  auto r = post("/v1/messages", R"({"text":"hi"})");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, error_of("this device is not enrolled yet; run `kiv enroll`"));
  fs::remove(home_ / "identity.json");
  r = post("/v1/messages", R"({"text":"hi"})");
  EXPECT_EQ(r.status, 500u);
  EXPECT_TRUE(r.body.starts_with(R"({"error":"no identity at )")) << r.body;
  {
    auto c = db();
    // A refused message must not leave a default conversation behind either.
    EXPECT_EQ(replica::get_meta(c, replica::meta_key::kDefaultConversation), std::nullopt);
  }
  EXPECT_TRUE(outbox().empty());

  // The identity is put back so that the unreadable session is the only possible cause of the
  // failure. Unlike an expired session, which still lets a message be queued, this one stops the
  // write.
  enroll(device_);
  std::ofstream(home_ / "session.json") << "{not json";
  r = post("/v1/messages", R"({"text":"hi"})");
  EXPECT_EQ(r.status, 500u);
  EXPECT_TRUE(outbox().empty());
  fs::remove(home_ / "session.json");

  // At the character limit in four-byte characters the event would be over the centre's payload limit:
  // refused as the centre would refuse it, and nothing recorded.
  r = post_json("/v1/messages", json::Value{{"text", "  " + wide + "\n"}});
  EXPECT_EQ(r.status, 413u);
  // The text alone takes 131072 × 4 = 524288 bytes, and the other payload fields bring the total
  // to a number starting with 5244. The remaining digits are left open.
  EXPECT_TRUE(r.body.starts_with(R"({"error":"payload too large: event payload is 5244)")) << r.body;
  EXPECT_TRUE(r.body.ends_with(R"( bytes, the limit is 262144"})")) << r.body;
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);

  // At the limit, with blanks around it, the text passes.
  r = post_json("/v1/messages", json::Value{{"text", "  " + std::string(131072, 'a') + "\n"}});
  ASSERT_EQ(r.status, 200u) << r.body.substr(0, 200);
  // The request held 131075 characters. Two leading blanks and the line break are trimmed before
  // the limit is applied, so 131072 are stored.
  EXPECT_EQ(count("SELECT length(content) FROM messages"), 131072);
}

TEST_F(Content, AMessageIsQueuedSavedAndItsMemoriesExtracted) {
  auto r = post("/v1/messages", R"({"text":"  my name is Ada  ","title":" T "})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json["pushed"], 0);
  EXPECT_EQ(r.json["queued"], true);
  EXPECT_EQ(r.json["extracted"], 1);
  EXPECT_EQ(r.json["error"], "not logged in; run `kiv login`");
  const std::string conversation = r.json["conversation_id"];
  {
    auto c = db();
    EXPECT_EQ(replica::get_meta(c, replica::meta_key::kDefaultConversation), conversation);
  }
  auto queued = outbox();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].entity_type, "message");
  EXPECT_EQ(queued[0].event_id.to_string(), r.json["event_id"]);
  EXPECT_EQ(queued[0].entity_id.to_string(), r.json["message_id"]);
  EXPECT_EQ(queued[0].op, sync::EventOp::Append);
  const auto message_payload = json::to_text(queued[0].payload);
  EXPECT_TRUE(message_payload.starts_with(R"({"agent_id":null,"client_time":")")) << message_payload;
  EXPECT_NE(message_payload.find(R"("content":"my name is Ada","conversation_id":")" + conversation +
                                 R"(","conversation_title":" T ","role":"user"})"),
            std::string::npos)
      << message_payload;
  EXPECT_EQ(queued[1].entity_type, "memory_item");
  EXPECT_EQ(queued[1].op, sync::EventOp::Create);
  EXPECT_EQ(json::to_text(queued[1].payload),
            R"({"extracted_by":"rule-extractor","key":"user.name","kind":"fact","source_conversation_id":")" +
                conversation + R"(","source_message_id":")" +
                r.json["message_id"].template get<std::string>() + R"(","summary":"Ada","value":"Ada"})");
  EXPECT_GT(std::pair(queued[1].hlc_wall_ms, queued[1].hlc_counter),
            std::pair(queued[0].hlc_wall_ms, queued[0].hlc_counter));

  // A second message reuses the default conversation; one naming a conversation goes there.
  auto again = post("/v1/messages", R"({"text":"second"})");
  EXPECT_EQ(again.json["conversation_id"], conversation);
  EXPECT_EQ(again.json["extracted"], 0);
  const auto elsewhere = core::new_id().to_string();
  auto other = post("/v1/messages", R"({"text":"elsewhere","conversation":")" + elsewhere + "\"}");
  EXPECT_EQ(other.json["conversation_id"], elsewhere);

  // An expired session is reported in the reply; the message is still queued.
  home::Session session{"http://127.0.0.1:9", "tok", core::UtcTime{1, 0}, std::nullopt};
  ASSERT_TRUE(home::save_session(home_, session).has_value());
  auto expired = post("/v1/messages", R"({"text":"late"})");
  EXPECT_EQ(expired.status, 200u);
  EXPECT_TRUE(expired.json["error"].template get<std::string>().starts_with("session expired at "))
      << expired.body;
  EXPECT_EQ(expired.json["queued"], true);
  EXPECT_EQ(outbox().size(), 5u);

  auto listed = get("/v1/conversations");
  ASSERT_EQ(listed.status, 200u);
  ASSERT_EQ(listed.json.size(), 2u);
  EXPECT_EQ(listed.json[0]["id"], conversation);  // the latest activity first
  EXPECT_EQ(listed.json[0]["message_count"], 3);
  EXPECT_EQ(listed.json[0]["preview"], "late");
  EXPECT_TRUE(listed.json[0].contains("title") && listed.json[0]["title"].is_null());
  auto history = get("/v1/history?archived=true");
  ASSERT_EQ(history.json["conversations"].size(), 2u);
  EXPECT_EQ(history.json["conversations"][0]["id"], conversation);
  EXPECT_EQ(history.json["conversations"][0]["message_count"], 3);
  EXPECT_EQ(get("/v1/conversations?limit=1").json.size(), 1u);
  EXPECT_EQ(get("/v1/conversations?limit=0").body, "[]");
  EXPECT_EQ(get("/v1/history?archived=yes").status, 400u);
  EXPECT_EQ(get("/v1/conversations?limit=-1").status, 400u);

  auto messages = get("/v1/conversations/" + conversation + "/messages?limit=2");
  ASSERT_EQ(messages.json.size(), 2u);
  EXPECT_EQ(messages.json[0]["content"], "my name is Ada");  // the oldest first
  EXPECT_EQ(messages.json[0]["seq"], 0);
  EXPECT_EQ(messages.json[0]["device_id"], device_.to_string());
  EXPECT_EQ(get("/v1/conversations/" + core::new_id().to_string() + "/messages").body, "[]");
  auto bad = get("/v1/conversations/nope/messages");
  EXPECT_EQ(bad.status, 500u);
  EXPECT_EQ(bad.body, error_of("invalid UUID: nope: invalid character: found `n` at 1"));
  EXPECT_EQ(get("/v1/events").body, "[]");  // queued events are not in the log
}

TEST_F(Content, MemoryAddUpdateListVersionsSearchAndExtract) {
  struct Refusal {
    std::string body;
    unsigned status;
    std::string error;
  };
  // The first case has both a bad kind and an empty key and expects the kind error, so the kind is
  // checked first. Its capital letter is enough to make the kind unknown.
  const Refusal refusals[] = {
      {R"({"kind":"Fact","key":"","value":1})", 400, "unknown memory kind: Fact"},
      {R"({"kind":"facts","key":"k","value":1})", 400, "unknown memory kind: facts"},
      {R"({"kind":"fact","key":"  ","value":1})", 400, "memory key cannot be empty"},
  };
  for (const auto& c : refusals) {
    auto r = post("/v1/memories", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, error_of(c.error));
  }
  // Leaving the value out is refused, but an explicit null is a value and is stored by the second
  // write below.
  EXPECT_EQ(post("/v1/memories", R"({"kind":"fact","key":"k"})").status, 422u);
  EXPECT_TRUE(outbox().empty());

  auto first = post("/v1/memories", R"({"kind":"fact","key":"wifi","value":"abc","summary":"the wifi"})");
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(first.json["queued"], true);
  EXPECT_EQ(first.json["item"]["current_version"], 1);
  const std::string id = first.json["item"]["id"];
  auto second = post("/v1/memories", R"({"kind":"fact","key":"wifi","value":null})");
  ASSERT_EQ(second.status, 200u) << second.body;
  // The same kind and key lead to the same item, so this is a new version of it. The device item
  // below shares only the key and becomes an item of its own.
  EXPECT_EQ(second.json["item"]["id"], id);
  EXPECT_EQ(second.json["item"]["value"], nullptr);
  auto other_kind = post("/v1/memories", R"({"kind":"device","key":"wifi","value":"x"})");
  EXPECT_NE(other_kind.json["item"]["id"], id);
  auto queued = outbox();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(json::to_text(queued[0].payload),
            R"({"key":"wifi","kind":"fact","summary":"the wifi","value":"abc"})");
  EXPECT_EQ(queued[1].op, sync::EventOp::Update);
  // An update carries the value and version it replaces, here "abc" and 1, which the creating
  // event above does not have.
  EXPECT_EQ(json::to_text(queued[1].payload),
            R"({"base_value":"abc","base_version":1,"key":"wifi","kind":"fact","value":null})");

  auto versions = get("/v1/memories/" + id + "/versions");
  ASSERT_EQ(versions.json["versions"].size(), 2u);
  EXPECT_EQ(versions.json["versions"][0]["version"], 2);
  EXPECT_EQ(versions.json["versions"][0]["author_device_id"], device_.to_string());
  EXPECT_EQ(get("/v1/memories/" + id + "/versions?limit=1").json["versions"].size(), 1u);
  EXPECT_TRUE(get("/v1/memories/x/versions").body.starts_with(R"({"error":"invalid UUID: x)"));
  EXPECT_EQ(get("/v1/memories").json["items"].size(), 2u);
  EXPECT_EQ(get("/v1/memories?limit=0").body, R"({"items":[]})");

  auto hits = post("/v1/memories/search", R"({"query":"wifi"})");
  ASSERT_EQ(hits.status, 200u);
  // Both kinds match by their key, although the value of the fact is now null.
  EXPECT_EQ(hits.json["results"].size(), 2u);
  // A blank query finds nothing but is no error, while a negative limit in the body answers 422.
  EXPECT_EQ(post("/v1/memories/search", R"({"query":"  "})").body, R"({"results":[]})");
  EXPECT_EQ(post("/v1/memories/search", R"({"query":"x","limit":-1})").status, 422u);

  // The batch extraction records each new kind and key once, and nothing the second time.
  ASSERT_EQ(post("/v1/messages", R"({"text":"I prefer tea. The deadline is Friday"})").json["extracted"], 2);
  // The message gave two memories. Removing the preference leaves the deadline in place, so the
  // batch run finds exactly one missing item, and the run after it finds none.
  exec("DELETE FROM memory_items WHERE kind = 'preference'");
  auto extracted = post("/v1/memories/extract", "{}");
  ASSERT_EQ(extracted.status, 200u) << extracted.body;
  EXPECT_EQ(extracted.json["extracted"], 1);
  EXPECT_EQ(extracted.json["queued"], 1);
  EXPECT_EQ(extracted.json["items"][0]["kind"], "preference");
  EXPECT_EQ(post("/v1/memories/extract", "{}").body, R"({"extracted":0,"queued":0,"items":[]})");
  EXPECT_EQ(post("/v1/memories/extract", R"({"limit":0})").json["extracted"], 0);
}

// Opens a conflict on the replica the way replicated edits do; returns its id.
core::Uuid open_conflict(sqlite::Connection& db, std::int64_t& seq, const std::string& key) {
  const auto remote = core::new_id();
  const auto item = core::new_id();
  // The counter belongs to the caller and grows across calls, so conflicts opened one after
  // another on the same replica do not reuse a sequence number.
  auto event = [&](sync::EventOp op, const char* value, std::optional<const char*> base, std::int64_t wall) {
    sync::MemoryPayload p;
    p.kind = "fact";
    p.key = key;
    p.value = json::parse_value(value).value();
    if (base) p.base_value = json::parse_value(*base).value();
    sync::SyncEvent e;
    e.event_id = core::new_id();
    e.seq = ++seq;
    e.device_id = remote;
    e.entity_type = "memory_item";
    e.entity_id = item;
    e.op = op;
    e.hlc_wall_ms = wall;
    e.payload = json::to_value(p);
    e.created_at = core::now_utc();
    return e;
  };
  // The update claims to replace "base", but the item holds "local", and that mismatch opens the
  // conflict. A braced list is evaluated from left to right, so the create gets the lower sequence
  // number.
  std::vector<sync::SyncEvent> events{event(sync::EventOp::Create, R"("local")", std::nullopt, 1000),
                                      event(sync::EventOp::Update, R"("incoming")", R"("base")", 2000)};
  EXPECT_TRUE(replica::apply_remote_events(db, events).has_value());
  auto open = replica::list_conflicts(db, true, 1).value();
  // The test resolves each conflict before opening the next, so the first one listed is the one
  // just made. If none was opened, at throws and the test fails.
  return open.at(0).id;
}

TEST_F(Content, ConflictsResolveOnceWithTheirEvent) {
  std::int64_t seq = 0;
  core::Uuid conflict;
  {
    auto c = db();
    conflict = open_conflict(c, seq, "k1");
  }
  const std::string path = "/v1/conflicts/" + conflict.to_string() + "/resolve";
  EXPECT_EQ(get("/v1/conflicts").json["conflicts"].size(), 1u);
  // The choice is not trimmed: the leading blank makes it unknown and is repeated in the error,
  // hence the two blanks there.
  auto r = post(path, R"({"choice":" first"})");
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(r.body, error_of("unknown conflict choice:  first"));
  EXPECT_EQ(post(path, R"({"choice":""})").body, error_of("unknown conflict choice: "));
  r = post("/v1/conflicts/" + core::new_id().to_string() + "/resolve", R"({"choice":"a"})");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.body, error_of("unknown conflict"));
  r = post(path, R"({"choice":"a","field":"nope"})");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, error_of("conflict has no field named nope"));
  // None of the refused attempts queued anything, and the conflict is still open for the next
  // request.
  EXPECT_TRUE(outbox().empty());

  // The capital letter is accepted and kept in the event. The second choice is the incoming value,
  // and taking it makes version 2 of the item.
  r = post(path, R"({"choice":"Second"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json["queued"], true);
  EXPECT_EQ(r.json["conflict"]["state"], "resolved");
  EXPECT_EQ(r.json["item"]["value"], "incoming");
  EXPECT_EQ(r.json["item"]["current_version"], 2);
  auto queued = outbox();
  // The replicated edits that opened the conflict are not queued; the resolution is the only local
  // event.
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].entity_type, "memory_conflict");
  EXPECT_EQ(queued[0].op, sync::EventOp::Update);
  EXPECT_EQ(json::to_text(queued[0].payload),
            R"({"choice":"Second","conflict_id":")" + conflict.to_string() + R"(","item_id":")" +
                r.json["item"]["id"].template get<std::string>() + R"(","value":"incoming"})");
  r = post(path, R"({"choice":"a"})");
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(r.body, error_of("conflict is already resolved"));

  // Two resolutions at once: one wins, the other is told the conflict is closed.
  for (int round = 0; round < 3; ++round) {
    core::Uuid next;
    {
      auto c = db();
      next = open_conflict(c, seq, "race" + std::to_string(round));
    }
    const std::string race = "/v1/conflicts/" + next.to_string() + "/resolve";
    // The two requests make different choices, so letting both through would record contradicting
    // resolutions. Three rounds give the race more than one chance to show.
    auto a = std::async(std::launch::async, [&] { return post(race, R"({"choice":"first"})"); });
    auto b = std::async(std::launch::async, [&] { return post(race, R"({"choice":"second"})"); });
    std::vector<Reply> replies{a.get(), b.get()};
    int ok = 0;
    for (const auto& reply : replies) {
      if (reply.status == 200) {
        ++ok;
      } else {
        // Either request may win, so the loser is known by its reply and not by its choice.
        EXPECT_NE(reply.body.find("is already resolved"), std::string::npos) << reply.body;
      }
    }
    EXPECT_EQ(ok, 1);
  }
  auto events = outbox();
  // One resolution from the first part and one for each of the three rounds make four; a losing
  // request must not queue an event.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const auto& e) { return e.entity_type == "memory_conflict"; }),
            4);
}

}  // namespace
}  // namespace kiv::service::test

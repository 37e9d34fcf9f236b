// The file routes of the running binary, and the soundness of every content write: parallel writes get
// distinct stamps and versions, and a write that fails midway leaves nothing.

#include <future>
#include <set>

#include "content_fixture.hpp"
#include "kiv-core/sha256.hpp"

namespace kiv::service::test {
namespace {

// One file id runs through the whole test: version 1, version 2, reads, archive and restore. Later
// counts and version numbers depend on the earlier steps.
TEST_F(Content, FilesUploadVersionServeArchiveAndRestore) {
  const std::string hello = core::encode_base64(std::string_view("hello"));
  // The expected hash of the five bytes "hello". Its upper-case copy has the same digits but must
  // be refused, both beside the content and alone.
  const std::string hash = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  std::string upper = hash;
  // The cast to unsigned char is needed because std::toupper is undefined for negative char values
  // other than EOF.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Refusal {
    std::string body;
    unsigned status;
    std::string error_start;
  };
  // The first case has a blank name and a malformed hash and expects the name error, which fixes
  // the order of the checks. The two base64 cases lack the padding sign and hold a line break. An
  // empty hash without content counts as no hash at all.
  const Refusal refusals[] = {
      {R"({"name":"  ","content_hash":"zz"})", 400, error_of("file name cannot be empty")},
      {R"({"name":"a","content_base64":")" + hello + R"(","content_hash":")" + upper + "\"}", 400,
       error_of("file checksum mismatch")},
      {R"({"name":"a","content_base64":"aGVsbG8"})", 500, R"({"error":"invalid base64 file content: )"},
      {R"({"name":"a","content_base64":"aGVs\nbG8="})", 500, R"({"error":"invalid base64 file content: )"},
      {R"({"name":"a"})", 400, error_of("file content or hash is required")},
      {R"({"name":"a","content_hash":""})", 400, error_of("file content or hash is required")},
      {R"({"name":"a","content_hash":")" + upper + "\"}", 400,
       error_of("invalid input: file content hash must be 64 lower-case hexadecimal digits")},
  };
  for (const auto& c : refusals) {
    auto r = post("/v1/files", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    // Comparing the start serves both kinds of case: error_of gives a whole body, while the base64
    // cases leave the decoder's own detail open.
    EXPECT_TRUE(r.body.starts_with(c.error_start)) << r.body;
  }
  EXPECT_TRUE(outbox().empty());

  // The path-like name and its blanks must be stored as sent. The empty hash is accepted here
  // because content comes with it, and the reply carries the computed hash.
  auto r = post("/v1/files", R"({"name":" ../../etc/passwd ","relative_path":"../x","content_base64":")" +
                                 hello + R"(","content_hash":"","metadata":{"b":1,"a":2}})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json["file"]["name"], " ../../etc/passwd ");
  EXPECT_EQ(r.json["file"]["relative_path"], "../x");
  EXPECT_EQ(r.json["file"]["size_bytes"], 5);
  EXPECT_EQ(r.json["file"]["content_hash"], hash);
  EXPECT_EQ(r.json["file"]["version"], 1);
  EXPECT_EQ(r.json["queued"], true);
  // The name is kept as data and is not used as a path below the temporary directory.
  EXPECT_FALSE(fs::exists(tmp_.path() / "etc"));
  const std::string id = r.json["file"]["id"];
  auto queued = outbox();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].op, sync::EventOp::Create);
  // The text is compared exactly, so key order matters: metadata sent as b, a comes out as a, b.
  // The hash is filled in although the request left it empty.
  EXPECT_EQ(
      json::to_text(queued[0].payload),
      R"({"content_base64":"aGVsbG8=","content_hash":")" + hash +
          R"(","metadata":{"a":2,"b":1},"name":" ../../etc/passwd ","relative_path":"../x","size_bytes":5,"version":1})");

  // Empty content_base64 is real content of zero bytes, unlike a missing field, which was refused
  // above. The file_id turns the upload into version 2 and its event into an update.
  auto v2 = post("/v1/files", R"({"name":"n","file_id":")" + id + R"(","content_base64":""})");
  ASSERT_EQ(v2.status, 200u) << v2.body;
  EXPECT_EQ(v2.json["file"]["version"], 2);
  EXPECT_EQ(v2.json["file"]["size_bytes"], 0);
  EXPECT_EQ(outbox().back().op, sync::EventOp::Update);

  EXPECT_EQ(get("/v1/files/" + id + "/content?version=1").body,
            R"({"file_id":")" + id + R"(","version":1,"content_base64":"aGVsbG8="})");
  // Without a version parameter the latest version is served, here the empty one.
  EXPECT_EQ(get("/v1/files/" + id + "/content").body,
            R"({"file_id":")" + id + R"(","version":2,"content_base64":""})");
  // A missing version of a known file answers 500, while an unknown file id answers 404.
  r = get("/v1/files/" + id + "/content?version=7");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, error_of("file version 7 not found"));
  r = get("/v1/files/" + core::new_id().to_string() + "/content");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.body, error_of("file content not found"));
  auto versions = get("/v1/files/" + id + "/versions");
  ASSERT_EQ(versions.json["versions"].size(), 2u);
  EXPECT_EQ(versions.json["versions"][0]["version"], 2);
  EXPECT_EQ(get("/v1/files/" + id).json["name"], "n");
  r = get("/v1/files/" + core::new_id().to_string());
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.body, error_of("unknown file"));

  // A damaged stored hash is never served.
  exec("UPDATE file_versions SET content_hash = upper(content_hash) WHERE version = 1");
  // Only the letter case of the stored hash was changed and the content is intact, yet the read
  // must fail: the hash has to match exactly.
  r = get("/v1/files/" + id + "/content?version=1");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, error_of("file version 1 failed checksum verification"));

  auto archived = post("/v1/files/" + id + "/archive", R"({"reason":"old"})");
  ASSERT_EQ(archived.status, 200u) << archived.body;
  EXPECT_EQ(outbox().back().op, sync::EventOp::Delete);
  EXPECT_EQ(outbox().back().payload["archive_id"], archived.json["archive_id"]);
  EXPECT_EQ(outbox().back().payload["reason"], "old");
  // Archiving takes the file off the default list, but it can still be read by id, now with
  // archived_at set.
  EXPECT_EQ(get("/v1/files").json["files"].size(), 0u);
  EXPECT_EQ(get("/v1/files?archived=true").json["files"].size(), 1u);
  EXPECT_TRUE(get("/v1/files/" + id).json.contains("archived_at"));
  auto restored = post("/v1/files/" + id + "/restore", "");
  ASSERT_EQ(restored.status, 200u) << restored.body;
  EXPECT_FALSE(restored.json.contains("archived_at"));
  // Restoring brings back the same version and does not create a third.
  EXPECT_EQ(restored.json["version"], 2);
  EXPECT_EQ(get("/v1/files").json["files"].size(), 1u);
  r = post("/v1/files/" + core::new_id().to_string() + "/archive", "{}");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.body, error_of("unknown file"));
  // An id that is not a UUID answers 500, unlike the well-formed unknown id above, which gets 404.
  EXPECT_EQ(post("/v1/files/x/restore", "").status, 500u);
}

TEST_F(Content, ChunkedContentIsJoinedAndChecked) {
  const auto file = core::new_id();
  const std::string text = "chunked content";
  std::vector<sync::SyncEvent> events;
  // Sequence numbers follow the length of the list, so the four events get 1 to 4 and wall times
  // 1001 to 1004, in the order they are added.
  auto event = [&](std::string type, const core::Uuid& entity, sync::EventOp op, json::Value payload) {
    sync::SyncEvent e;
    e.event_id = core::new_id();
    e.seq = static_cast<std::int64_t>(events.size()) + 1;
    e.device_id = core::new_id();
    e.entity_type = std::move(type);
    e.entity_id = entity;
    e.op = op;
    e.hlc_wall_ms = 1000 + e.seq;
    e.payload = std::move(payload);
    e.created_at = core::now_utc();
    events.push_back(std::move(e));
  };
  const core::Bytes bytes(text.begin(), text.end());
  sync::FilePayload p;
  p.name = "big.bin";
  p.content_hash = replica::hash_content(bytes);
  p.size_bytes = static_cast<std::int64_t>(bytes.size());
  p.version = 1;
  // The file event gives the hash and size of the whole text but no content; the bytes arrive only
  // in the chunk events.
  event("file", file, sync::EventOp::Create, json::to_value(p));
  for (std::uint32_t i = 0; i < 3; ++i) {
    sync::FileChunkPayload c;
    c.file_id = file;
    c.version = 1;
    c.chunk_index = i;
    c.chunk_count = 3;
    // The text has 15 characters, so the three chunks are "chunk", "ed co" and "ntent".
    c.data_base64 = core::encode_base64(std::string_view(text).substr(i * 5, 5));
    event("file_chunk", core::new_id(), sync::EventOp::Append, json::to_value(c));
  }
  {
    // The events go straight into the replica as if replicated from elsewhere, and the connection
    // goes out of scope before the service is asked to read them.
    auto c = db();
    ASSERT_TRUE(replica::apply_remote_events(c, events).has_value());
  }
  EXPECT_EQ(get("/v1/files/" + file.to_string() + "/content").json["content_base64"],
            core::encode_base64(std::string_view(text)));
  // Ten of the fifteen bytes remain. The service must report a failed check instead of serving the
  // shortened content.
  exec("DELETE FROM file_chunks WHERE chunk_index = 2");
  auto r = get("/v1/files/" + file.to_string() + "/content");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, error_of("file version 1 failed checksum verification"));
  EXPECT_EQ(get("/v1/events?limit=2").json.size(), 2u);
}

TEST_F(Content, ParallelWritesGetDistinctStampsAndVersions) {
  auto first = post("/v1/files", R"({"name":"shared","content_hash":")" + core::sha256_hex("0") + "\"}");
  ASSERT_EQ(first.status, 200u) << first.body;
  const std::string id = first.json["file"]["id"];
  constexpr int kEach = 8;
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < kEach; ++i) {
    // The index is captured by value because the loop goes on while the task runs. The other
    // captures are references, which stay valid because each future is waited for below.
    replies.push_back(std::async(std::launch::async, [&, i] {
      return post("/v1/messages", "{\"text\":\"my name is Person" + std::to_string(i) + "\"}");
    }));
    replies.push_back(std::async(std::launch::async, [&, i] {
      return post("/v1/memories", R"({"kind":"fact","key":"k)" + std::to_string(i % 2) + R"(","value":1})");
    }));
    replies.push_back(std::async(std::launch::async, [&, i] {
      return post("/v1/files", R"({"name":"shared","file_id":")" + id + R"(","content_hash":")" +
                                   core::sha256_hex(std::to_string(i + 1)) + "\"}");
    }));
  }
  // The eight uploads must take versions 2 to 9. If two of them worked out the same next version,
  // the set would hold fewer than eight.
  std::set<std::int64_t> versions;
  for (auto& f : replies) {
    auto r = f.get();
    EXPECT_EQ(r.status, 200u) << r.body;
    if (r.json.contains("file")) versions.insert(r.json["file"]["version"].template get<std::int64_t>());
  }
  EXPECT_EQ(versions.size(), static_cast<std::size_t>(kEach));
  EXPECT_EQ(*versions.rbegin(), kEach + 1);
  auto queued = outbox();
  // That is 1 first file, 8 messages, 8 extracted memories, 8 direct memories and 8 file versions:
  // 33 events.
  EXPECT_EQ(queued.size(), 1u + 4 * kEach);  // each message also extracts one memory
  std::set<std::pair<std::int64_t, std::uint32_t>> stamps;
  // Writes can fall in the same millisecond, so a stamp is unique only as the pair of wall time
  // and counter.
  for (const auto& e : queued) stamps.emplace(e.hlc_wall_ms, e.hlc_counter);
  EXPECT_EQ(stamps.size(), queued.size());
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_versions"), kEach + 1);
  // The eight memory writes alternate between two keys. Each key must end up as one item with
  // several versions, not as several items.
  EXPECT_EQ(count("SELECT COUNT(*) FROM memory_items WHERE key IN ('k0','k1')"), 2);
}

TEST_F(Content, AWriteThatFailsMidwayLeavesNothing) {
  // This text yields no memory, so the baseline is one message and one queued event.
  ASSERT_EQ(post("/v1/messages", R"({"text":"before"})").status, 200u);
  std::string clock;
  {
    auto c = db();
    // The stored clock is kept so that the end of the test can show that the failed writes did not
    // advance it.
    clock = replica::get_meta(c, replica::meta_key::kHlc).value();
  }
  // The triggers break the later inserts of a write. ABORT undoes only the failing statement in
  // SQLite, so the rows written before it disappear only if the service rolls back the whole
  // transaction.
  exec("CREATE TRIGGER fail_memory BEFORE INSERT ON memory_items BEGIN SELECT RAISE(ABORT, 'forced'); END");
  exec("CREATE TRIGGER fail_version BEFORE INSERT ON file_versions BEGIN SELECT RAISE(ABORT, 'forced'); END");
  // This text does yield a memory, so the message write reaches the broken insert.
  auto message = post("/v1/messages", R"({"text":"my name is Ada"})");
  EXPECT_EQ(message.status, 500u);
  EXPECT_NE(message.body.find("forced"), std::string::npos) << message.body;
  auto memory = post("/v1/memories", R"({"kind":"fact","key":"k","value":1})");
  EXPECT_EQ(memory.status, 500u);
  auto file = post("/v1/files", R"({"name":"f","content_hash":")" + core::sha256_hex("f") + "\"}");
  EXPECT_EQ(file.status, 500u);

  // Only "before" is left in the outbox and in the messages table, and the file row has gone along
  // with its version.
  EXPECT_EQ(outbox().size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
  {
    auto c = db();
    EXPECT_EQ(replica::get_meta(c, replica::meta_key::kHlc), clock);
  }
  // Once the fault is gone the same request records one message, not two.
  exec("DROP TRIGGER fail_memory");
  EXPECT_EQ(post("/v1/messages", R"({"text":"my name is Ada"})").status, 200u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 2);
  // The three events are "before", the repeated message and the memory extracted from it.
  EXPECT_EQ(outbox().size(), 3u);
}

}  // namespace
}  // namespace kiv::service::test

// Two devices making random concurrent changes while the centre goes away and comes back; afterwards
// the centre's log holds every event once and the replicas agree. Also the cases where the merge and
// versioning rules make two replicas differ, and a device's own archive coming back from the centre.

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "kiv-core/base64.hpp"
#include "system_fixture.hpp"

namespace kiv::system::test {
namespace {

std::string b64(const std::string& text) {
  return core::encode_base64(std::string_view(text));
}

// The replica's user data in comparable text rows.
struct Snapshot {
  std::vector<std::string> log;  // event ids in seq order
  std::vector<std::string> conversations;
  std::vector<std::string> messages;
  std::vector<std::string> memories;
  std::vector<std::string> files;
  std::int64_t open_conflicts = 0;
};

Snapshot snapshot(const Device& d) {
  auto db = d.replica();
  Snapshot s;
  s.log = rows(db, "SELECT event_id FROM events ORDER BY seq");
  s.conversations = rows(db, "SELECT quote(id) || '|' || quote(title) FROM conversations ORDER BY id");
  s.messages =
      rows(db,
           "SELECT quote(message_id) || '|' || quote(conversation_id) || '|' || quote(device_id) || '|' || "
           "quote(role) || '|' || quote(content) || '|' || quote(seq) FROM messages ORDER BY message_id");
  s.memories = rows(db,
                    "SELECT quote(id) || '|' || quote(kind) || '|' || quote(key) || '|' || quote(value_json) "
                    "FROM memory_items ORDER BY kind, key");
  s.files = rows(
      db,
      "SELECT quote(id) || '|' || quote(name) || '|' || quote(content_hash) || '|' || quote(size_bytes) || "
      "'|' || quote(version) || '|' || (archived_at IS NULL) || '|' || "
      "(SELECT count(*) FROM file_versions v WHERE v.file_id = files.id) FROM files ORDER BY id");
  s.open_conflicts = scalar(db, "SELECT count(*) FROM memory_conflicts WHERE state = 'open'");
  return s;
}

std::string memory_value(const Device& d, const std::string& key) {
  auto db = d.replica();
  auto v = rows(db, "SELECT value_json FROM memory_items WHERE kind = 'fact' AND key = '" + key + "'");
  return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " rows>";
}

// One device's random writer. Every write that the local API answers with 200 is one event.
class Writer {
 public:
  Writer(Device& d, std::uint64_t seed, std::vector<std::string> race_keys)
      : d_(d), rng_(seed), race_keys_(std::move(race_keys)) {}

  int events() const { return events_; }
  const std::vector<std::string>& failures() const { return failures_; }

  void step() {
    const int pick = std::uniform_int_distribution<int>(0, 99)(rng_);
    if (pick < 35) return message();
    if (pick < 50) return own_memory();
    if (pick < 58) return race_write();
    if (pick < 65) return resolve_open_conflicts(d_, events_, failures_);
    if (pick < 75) return new_file();
    if (pick < 85) return file_version();
    return archive_or_restore();
  }

  // Resolves every open conflict towards the larger of its two values, so both devices pick the same.
  static void resolve_open_conflicts(Device& d, int& events, std::vector<std::string>& failures) {
    std::vector<std::string> open;
    {
      auto db = d.replica();
      open = rows(db,
                  "SELECT id || '|' || (first_value_json >= second_value_json) FROM memory_conflicts "
                  "WHERE state = 'open'");
    }
    for (const auto& row : open) {
      const auto bar = row.find('|');
      const auto choice = row.substr(bar + 1) == "1" ? "first" : "second";
      auto r = d.post("/v1/conflicts/" + row.substr(0, bar) + "/resolve", json::Value{{"choice", choice}});
      if (r.status == 200) {
        ++events;
      } else if (r.body.find("already resolved") == std::string::npos) {
        failures.push_back("resolve: " + r.body);
      }
    }
  }

 private:
  std::string tag() { return d_.name() + "-" + std::to_string(++counter_); }

  void count(const Reply& r, const std::string& what) {
    if (r.status == 200) {
      ++events_;
    } else {
      failures_.push_back(what + " " + std::to_string(r.status) + ": " + r.body);
    }
  }

  void message() {
    json::Value body{{"text", "msg " + tag() + " zq"}};
    std::vector<std::string> conversations;
    {
      auto db = d_.replica();
      conversations = rows(db, "SELECT id FROM conversations ORDER BY id");
    }
    if (!conversations.empty() && std::bernoulli_distribution(0.5)(rng_)) {
      body["conversation"] =
          conversations[std::uniform_int_distribution<std::size_t>(0, conversations.size() - 1)(rng_)];
    }
    count(d_.post("/v1/messages", body), "message");
  }

  // Keys of this device only: the other device never writes them.
  void own_memory() {
    const auto key = d_.name() + ".k" + std::to_string(std::uniform_int_distribution<int>(0, 5)(rng_));
    count(d_.post("/v1/memories",
                  json::Value{{"kind", "fact"}, {"key", key}, {"value", json::Value{{"n", ++counter_}}}}),
          "memory");
  }

  // Each device writes each shared key at most once, from the common base written before the run.
  void race_write() {
    if (race_keys_.empty()) return;
    const auto key = race_keys_.back();
    race_keys_.pop_back();
    count(d_.post("/v1/memories", json::Value{{"kind", "fact"}, {"key", key}, {"value", tag()}}), "race");
  }

  void new_file() {
    auto r = d_.post("/v1/files", json::Value{{"name", tag()}, {"content_base64", b64("content " + tag())}});
    count(r, "upload");
    if (r.status == 200) files_[r.json["file"]["id"].get<std::string>()] = false;
  }

  // New versions only of this device's own files that are live (see OwnArchiveComingBack below for
  // the case of an archived one).
  void file_version() {
    std::vector<std::string> live;
    for (const auto& [id, archived] : files_) {
      if (!archived) live.push_back(id);
    }
    if (live.empty()) return new_file();
    const auto id = live[std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(rng_)];
    count(d_.post("/v1/files", json::Value{{"name", tag()}, {"file_id", id}, {"content_base64", b64(tag())}}),
          "version");
  }

  void archive_or_restore() {
    if (files_.empty()) return new_file();
    auto it = files_.begin();
    std::advance(it, std::uniform_int_distribution<std::size_t>(0, files_.size() - 1)(rng_));
    if (it->second) {
      auto r = d_.call("POST", "/v1/files/" + it->first + "/restore");
      count(r, "restore");
      if (r.status == 200) it->second = false;
    } else {
      auto r = d_.post("/v1/files/" + it->first + "/archive", json::Value{{"reason", "tidy " + tag()}});
      count(r, "archive");
      if (r.status == 200) it->second = true;
    }
  }

  Device& d_;
  std::mt19937_64 rng_;
  std::vector<std::string> race_keys_;
  std::map<std::string, bool> files_;  // own file id -> archived
  int counter_ = 0;
  int events_ = 0;
  std::vector<std::string> failures_;
};

TEST_F(SystemTest, RandomConcurrentChangesWithTheCentreCutOffConverge) {
  const auto seed = test_seed();
  std::cout << "convergence seed " << seed << " (repeat with KIV_SYSTEM_SEED=" << seed << ")" << std::endl;
  RecordProperty("seed", std::to_string(seed));
  const int steps = env_count("KIV_SYSTEM_ROUNDS", 80);

  auto& a = device("laptop");
  auto& b = device("phone");

  // The shared keys exist on both devices before the run, so both write them from the same base.
  std::vector<std::string> race_keys;
  int setup_events = 0;
  for (int i = 0; i < 12; ++i) {
    race_keys.push_back("shared.r" + std::to_string(i));
    ASSERT_EQ(
        a.post("/v1/memories", json::Value{{"kind", "fact"}, {"key", race_keys.back()}, {"value", "base"}})
            .status,
        200u);
    ++setup_events;
  }
  ASSERT_TRUE(settle(*centre, {&a, &b}));

  Writer wa(a, seed, race_keys);
  Writer wb(b, seed * 7919 + 1, race_keys);
  std::atomic<bool> running{true};
  std::mt19937_64 chaos_rng(seed ^ 0x5eed);
  int cuts = 0;
  std::thread chaos([&] {
    while (running) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 1200)(chaos_rng)));
      if (!running) break;
      centre->stop(std::bernoulli_distribution(0.5)(chaos_rng) ? SIGKILL : SIGTERM);
      ++cuts;
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(500, 2500)(chaos_rng)));
      if (!centre->start()) break;
    }
  });
  std::thread ta([&] {
    for (int i = 0; i < steps; ++i) wa.step();
  });
  std::thread tb([&] {
    for (int i = 0; i < steps; ++i) wb.step();
  });
  ta.join();
  tb.join();
  running = false;
  chaos.join();
  ASSERT_TRUE(centre->start() || centre->running()) << centre->output();
  EXPECT_TRUE(wa.failures().empty()) << wa.failures().front();
  EXPECT_TRUE(wb.failures().empty()) << wb.failures().front();

  // Settle, then close every conflict the run opened (a repeated delivery may open one more) on both.
  ASSERT_TRUE(settle(*centre, {&a, &b}));
  int resolutions = 0;
  std::vector<std::string> resolve_failures;
  for (int round = 0; round < 5; ++round) {
    if (snapshot(a).open_conflicts == 0 && snapshot(b).open_conflicts == 0) break;
    Writer::resolve_open_conflicts(a, resolutions, resolve_failures);
    Writer::resolve_open_conflicts(b, resolutions, resolve_failures);
    ASSERT_TRUE(settle(*centre, {&a, &b}));
  }
  EXPECT_TRUE(resolve_failures.empty()) << resolve_failures.front();

  const int written = setup_events + wa.events() + wb.events() + resolutions;
  std::int64_t conflicts = 0;
  for (auto* d : {&a, &b}) {
    auto db = d->replica();
    conflicts += scalar(db, "SELECT count(*) FROM memory_conflicts");
  }
  std::cout << "centre cut off " << cuts << " times; events written " << written << "; conflicts opened "
            << conflicts << ", resolved after the run " << resolutions << std::endl;

  // The centre's log: every event once.
  EXPECT_EQ(pg_scalar(url, "SELECT count(*) FROM sync_events"), written);
  EXPECT_EQ(pg_scalar(url, "SELECT count(DISTINCT event_id) FROM sync_events"), written);
  EXPECT_EQ(
      pg_scalar(url,
                "SELECT count(*) - count(DISTINCT entity_id) FROM sync_events WHERE entity_type = 'message'"),
      0);
  const auto centre_log = pg_rows(url, "SELECT event_id::text FROM sync_events ORDER BY seq");

  const auto sa = snapshot(a);
  const auto sb = snapshot(b);
  EXPECT_EQ(sa.log, centre_log);
  EXPECT_EQ(sb.log, centre_log);
  EXPECT_EQ(sa.conversations, sb.conversations);
  EXPECT_EQ(sa.messages, sb.messages);
  EXPECT_EQ(sa.memories, sb.memories);
  EXPECT_EQ(sa.files, sb.files);
  EXPECT_EQ(sa.open_conflicts, 0);
  EXPECT_EQ(sb.open_conflicts, 0);
  EXPECT_EQ(pg_scalar(url, "SELECT count(*) FROM messages"), static_cast<std::int64_t>(sa.messages.size()));

  // The centre's own tables hold the same files, live or archived alike, and the same memory keys.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::string file_state = "id || '|' || CASE WHEN archived_at IS NULL THEN 'live' ELSE 'archived' END";
  auto db = a.replica();
  EXPECT_EQ(sorted(pg_rows(
                url,
                "SELECT id::text || '|' || CASE WHEN archived_at IS NULL THEN 'live' ELSE 'archived' END "
                "FROM files")),
            sorted(rows(db, "SELECT " + file_state + " FROM files")));
  EXPECT_EQ(sorted(pg_rows(url, "SELECT kind || '|' || key FROM memory_items WHERE deleted_at IS NULL")),
            sorted(rows(db, "SELECT kind || '|' || key FROM memory_items")));
}

// Two devices create the same memory key, and both write a new version of one file, before either has
// synced. The replicas then differ exactly as the rules say: a create carries no base, so each device
// fast-forwards its own item (keeping its own id) to the other's value; each applied file event adds
// the next version on top of the stored one, so each device ends with the other's content as newest
// version. Nothing is lost: both values and all three file versions are on both devices.
TEST_F(SystemTest, ConcurrentCreatesOfOneKeyAndEditsOfOneFileEndCrossed) {
  auto& a = device("laptop");
  auto& b = device("phone");
  auto file = a.post("/v1/files", json::Value{{"name", "plan.txt"}, {"content_base64", b64("base")}});
  ASSERT_EQ(file.status, 200u) << file.body;
  const std::string file_id = file.json["file"]["id"];
  ASSERT_TRUE(settle(*centre, {&a, &b}));

  centre->stop(SIGKILL);
  auto ma =
      a.post("/v1/memories", json::Value{{"kind", "fact"}, {"key", "same.key"}, {"value", "from laptop"}});
  auto mb =
      b.post("/v1/memories", json::Value{{"kind", "fact"}, {"key", "same.key"}, {"value", "from phone"}});
  ASSERT_EQ(ma.status, 200u) << ma.body;
  ASSERT_EQ(mb.status, 200u) << mb.body;
  ASSERT_EQ(
      a.post("/v1/files",
             json::Value{{"name", "plan.txt"}, {"file_id", file_id}, {"content_base64", b64("laptop edit")}})
          .status,
      200u);
  ASSERT_EQ(
      b.post("/v1/files",
             json::Value{{"name", "plan.txt"}, {"file_id", file_id}, {"content_base64", b64("phone edit")}})
          .status,
      200u);
  ASSERT_TRUE(centre->start());
  ASSERT_TRUE(settle(*centre, {&a, &b}));

  EXPECT_EQ(memory_value(a, "same.key"), R"("from phone")");
  EXPECT_EQ(memory_value(b, "same.key"), R"("from laptop")");
  for (auto* d : {&a, &b}) {
    auto db = d->replica();
    const std::string own = d == &a ? ma.json["item"]["id"] : mb.json["item"]["id"];
    EXPECT_EQ(rows(db,
                   "SELECT id || ' ' || current_version || ' ' || conflict_state FROM memory_items WHERE key "
                   "= 'same.key'"),
              std::vector<std::string>{own + " 2 none"})
        << d->name();
    EXPECT_EQ(rows(db,
                   "SELECT v.value_json FROM memory_versions v JOIN memory_items i ON i.id = v.item_id "
                   "WHERE i.key = 'same.key' ORDER BY v.version"),
              (d == &a ? std::vector<std::string>{R"("from laptop")", R"("from phone")"}
                       : std::vector<std::string>{R"("from phone")", R"("from laptop")"}))
        << d->name();
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM memory_conflicts"), 0) << d->name();
  }

  auto content = [&](const Device& d, int version) {
    auto r = d.get("/v1/files/" + file_id + "/content?version=" + std::to_string(version));
    auto bytes = core::decode_base64(r.json.value("content_base64", std::string()));
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<" + r.body + ">";
  };
  EXPECT_EQ(a.get("/v1/files/" + file_id).json["version"], 3);
  EXPECT_EQ(b.get("/v1/files/" + file_id).json["version"], 3);
  EXPECT_EQ(content(a, 1), "base");
  EXPECT_EQ(content(b, 1), "base");
  EXPECT_EQ(content(a, 2), "laptop edit");
  EXPECT_EQ(content(a, 3), "phone edit");
  EXPECT_EQ(content(b, 2), "phone edit");
  EXPECT_EQ(content(b, 3), "laptop edit");
  // The same events stand behind the versions on both sides.
  auto sources = [&](const Device& d) {
    auto db = d.replica();
    return rows(db, "SELECT source_event_id FROM file_versions WHERE file_id = '" + file_id +
                        "' ORDER BY source_event_id");
  };
  EXPECT_EQ(sources(a), sources(b));
  EXPECT_EQ(sources(a).size(), 3u);
}

// A device's own events come back from the centre after it has made later changes: they must not undo
// those. Offline, the laptop archives a file and then uploads a new version (which makes it live
// again); a second file is archived, restored and archived again. After the sync both devices agree
// with the laptop's last changes.
TEST_F(SystemTest, OwnArchiveAndRestoreComingBackDoNotUndoLaterChanges) {
  auto& a = device("laptop", {.watch = true, .sync_interval_secs = 1});
  auto& b = device("phone", {.watch = true, .sync_interval_secs = 1});
  auto upload = [&](const std::string& name) {
    auto r = a.post("/v1/files", json::Value{{"name", name}, {"content_base64", b64(name)}});
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.json["file"]["id"].get<std::string>();
  };
  const auto edited = upload("edited-after-archive");
  const auto toggled = upload("archived-twice");
  ASSERT_TRUE(settle(*centre, {&a, &b}));

  centre->stop(SIGKILL);
  ASSERT_EQ(a.post("/v1/files/" + edited + "/archive", json::Value::object()).status, 200u);
  ASSERT_EQ(a.post("/v1/files",
                   json::Value{
                       {"name", "edited-after-archive"}, {"file_id", edited}, {"content_base64", b64("v2")}})
                .status,
            200u);
  ASSERT_EQ(a.post("/v1/files/" + toggled + "/archive", json::Value::object()).status, 200u);
  ASSERT_EQ(a.call("POST", "/v1/files/" + toggled + "/restore").status, 200u);
  ASSERT_EQ(a.post("/v1/files/" + toggled + "/archive", json::Value::object()).status, 200u);
  auto before = a.get("/v1/files/" + edited);
  EXPECT_FALSE(before.json.contains("archived_at")) << before.body;
  ASSERT_TRUE(centre->start());
  ASSERT_TRUE(settle(*centre, {&a, &b}));

  for (auto* d : {&a, &b}) {
    auto e = d->get("/v1/files/" + edited);
    EXPECT_FALSE(e.json.contains("archived_at"))
        << d->name() << ": the upload after the archive was undone " << e.body;
    EXPECT_EQ(e.json["version"], 2) << d->name();
    auto t = d->get("/v1/files/" + toggled);
    EXPECT_TRUE(t.json.contains("archived_at")) << d->name() << ": " << t.body;
  }
  EXPECT_EQ(snapshot(a).files, snapshot(b).files);
}

}  // namespace
}  // namespace kiv::system::test

// The replica store under load: apply_remote_events on pull pages of 200 mixed events (one commit per
// page), beside plain single-row committed inserts into SQLite in the same directory, and memory search
// over 500 memories. Run: build/bench/replica_bench  (KIV_BENCH_DIR picks the directory, default the
// system temporary directory). Compare items_per_second of the first two.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/api.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-sync/event.hpp"
#include "kiv-sync/payloads.hpp"
#include "replica/centre_events_db.hpp"
#include "replica/db.hpp"
#include "replica/events.hpp"
#include "replica/memory.hpp"
#include "replica/search.hpp"
#include "sqlite/connection.hpp"

namespace {

using namespace kiv;
namespace fs = std::filesystem;

constexpr int kPage = 200;

class BenchDir {
 public:
  BenchDir() {
    const char* base = std::getenv("KIV_BENCH_DIR");
    std::string pattern =
        ((base != nullptr ? fs::path(base) : fs::temp_directory_path()) / "kiv-replica-bench.XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

sqlite::Connection open_replica(const fs::path& path) {
  auto db = replica::open_local_db(path);
  if (!db) throw std::runtime_error(db.error().joined());
  return std::move(*db);
}

// Pages of events as a pull returns them: messages, conversation renames, new memories and updates of
// them, small inline files and file chunks, and a few signals.
class PageMaker {
 public:
  std::vector<sync::SyncEvent> next() {
    std::vector<sync::SyncEvent> page;
    page.reserve(kPage);
    for (int k = 0; k < kPage; ++k) page.push_back(make(k));
    return page;
  }

 private:
  sync::SyncEvent make(int k) {
    sync::SyncEvent e;
    e.event_id = core::new_id();
    e.seq = ++seq_;
    e.device_id = device_;
    e.hlc_wall_ms = 1'700'000'000'000 + seq_;
    e.hlc_counter = static_cast<std::uint32_t>(k % 3);
    e.created_at = core::now_utc();
    e.op = sync::EventOp::Create;
    switch (k % 10) {
      case 0:
      case 1:
      case 2: {
        sync::MessagePayload p;
        p.conversation_id = conversation_;
        p.content = "message number " + std::to_string(seq_) + " about the plan for the week";
        p.client_time = e.created_at;
        e.entity_type = "message";
        e.entity_id = core::new_id();
        e.payload = json::to_value(p);
        break;
      }
      case 3: {
        sync::ConversationPayload p;
        p.title = "plans " + std::to_string(seq_);
        e.entity_type = "conversation";
        e.entity_id = conversation_;
        e.op = sync::EventOp::Update;
        e.payload = json::to_value(p);
        break;
      }
      case 4:
      case 5: {
        sync::MemoryPayload p;
        p.kind = "fact";
        e.entity_type = "memory_item";
        if (k % 10 == 4 || memories_.empty()) {
          e.entity_id = core::new_id();
          p.key = "fact.item-" + std::to_string(seq_);
          p.value = json::Value::object({{"text", "remembered " + std::to_string(seq_)}, {"n", seq_}});
          memories_.push_back({e.entity_id, p.key, p.value});
        } else {
          auto& known = memories_[static_cast<std::size_t>(seq_) % memories_.size()];
          e.entity_id = known.id;
          e.op = sync::EventOp::Update;
          p.key = known.key;
          p.base_value = known.value;
          known.value["n"] = seq_;
          p.value = known.value;
        }
        e.payload = json::to_value(p);
        break;
      }
      case 6:
      case 7: {
        sync::FilePayload p;
        p.name = "notes-" + std::to_string(seq_) + ".txt";
        p.version = 1;
        p.content_base64 = core::encode_base64(std::string(512, static_cast<char>('a' + seq_ % 26)));
        p.metadata = json::Value::object({{"source", "bench"}});
        e.entity_type = "file";
        e.entity_id = core::new_id();
        e.payload = json::to_value(p);
        break;
      }
      case 8: {
        sync::FileChunkPayload p;
        p.file_id = core::new_id();
        p.version = 1;
        p.chunk_count = 1;
        p.data_base64 = core::encode_base64(std::string(1024, 'z'));
        e.entity_type = "file_chunk";
        e.entity_id = p.file_id;
        e.op = sync::EventOp::Append;
        e.payload = json::to_value(p);
        break;
      }
      default:
        e.entity_type = "task";
        e.entity_id = core::new_id();
        e.op = sync::EventOp::Signal;
        e.payload = json::Value();
        break;
    }
    return e;
  }

  struct Known {
    core::Uuid id;
    std::string key;
    json::Value value;
  };
  std::int64_t seq_ = 0;
  core::Uuid device_ = core::new_id();
  core::Uuid conversation_ = core::new_id();
  std::vector<Known> memories_;
};

void BM_ApplyRemotePage(benchmark::State& state) {
  BenchDir dir;
  auto db = open_replica(replica::db_path(dir.dir()));
  PageMaker maker;
  for (auto _ : state) {
    state.PauseTiming();
    auto page = maker.next();
    state.ResumeTiming();
    if (auto applied = replica::apply_remote_events(db, page); !applied) {
      state.SkipWithError(applied.error().joined().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPage);
}
BENCHMARK(BM_ApplyRemotePage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counts the WAL frames each commit writes and passes the commit on to the connection's checkpoints; or,
// without them, checkpoints as an automatic checkpoint would (passive, once the WAL holds `threshold`
// frames). The hook takes the place of either.
struct WalFrames {
  sqlite::LogCheckpoints* checkpoints = nullptr;
  int threshold = 0;
  int last = 0;
  std::int64_t frames = 0;
  std::int64_t commits = 0;

  void watch(sqlite::Connection& db) { sqlite3_wal_hook(db.handle(), &WalFrames::hook, this); }

  static int hook(void* self, sqlite3* db, const char* name, int in_wal) {
    auto& w = *static_cast<WalFrames*>(self);
    w.frames += in_wal > w.last ? in_wal - w.last : in_wal;
    w.last = in_wal;
    ++w.commits;
    if (w.checkpoints != nullptr) return sqlite::LogCheckpoints::on_commit(w.checkpoints, db, name, in_wal);
    if (w.threshold > 0 && in_wal >= w.threshold) sqlite3_wal_checkpoint(db, name);
    return SQLITE_OK;
  }
};

// A catch-up page as a fresh device pulls it (messages in 50 conversations, every tenth event an update of
// one of 500 memories), applied on the service's connection for the centre's events (checkpoints on a
// thread of their own). KIV_BENCH_CHECKPOINT_THREAD=0: on a connection with synchronous=NORMAL and the same
// cache whose log is checkpointed by the connection itself every 10,000 pages
// (KIV_BENCH_CHECKPOINT_FRAMES) instead.
void BM_ApplyCatchUpPage(benchmark::State& state) {
  BenchDir dir;
  const fs::path file = replica::db_path(dir.dir());
  const char* thread = std::getenv("KIV_BENCH_CHECKPOINT_THREAD");
  const bool plain = thread != nullptr && thread[0] == '0';
  auto checkpoints = replica::centre_events_checkpoints(file);
  WalFrames wal;
  sqlite::Connection db;
  if (plain) {
    db = open_replica(file);
    if (auto set = db.exec("PRAGMA synchronous = NORMAL; PRAGMA cache_size = -8000"); !set) {
      state.SkipWithError(set.error().message.c_str());
      return;
    }
    wal.threshold = 10000;
    if (const char* frames = std::getenv("KIV_BENCH_CHECKPOINT_FRAMES")) wal.threshold = std::atoi(frames);
  } else {
    auto opened = replica::open_centre_events_db(file, *checkpoints);
    if (!opened) {
      state.SkipWithError(opened.error().joined().c_str());
      return;
    }
    db = std::move(*opened);
    wal.checkpoints = checkpoints.get();
  }
  // KIV_BENCH_PRAGMAS: further settings for a trial, run after those.
  if (const char* extra = std::getenv("KIV_BENCH_PRAGMAS"); extra != nullptr && !db.exec(extra)) return;
  wal.watch(db);
  std::int64_t seq = 0;
  const auto device = core::new_id();
  std::vector<core::Uuid> conversations(50);
  for (auto& c : conversations) c = core::new_id();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<sync::SyncEvent> page;
    for (int k = 0; k < kPage; ++k) {
      sync::SyncEvent e;
      e.event_id = core::new_id();
      e.seq = ++seq;
      e.device_id = device;
      e.hlc_wall_ms = 1'700'000'000'000 + seq;
      e.created_at = core::now_utc();
      e.entity_id = core::new_id();
      if (seq % 10 == 0) {
        e.entity_type = "memory_item";
        e.op = sync::EventOp::Update;
        e.payload = json::Value::object(
            {{"kind", "fact"}, {"key", "bench.k" + std::to_string(seq % 500)}, {"value", seq}});
      } else {
        e.entity_type = "message";
        e.op = sync::EventOp::Append;
        e.payload = json::Value::object({{"conversation_id", conversations[seq % 50].to_string()},
                                         {"role", "user"},
                                         {"content", "catch-up message number " + std::to_string(seq)}});
      }
      page.push_back(std::move(e));
    }
    state.ResumeTiming();
    if (auto applied = replica::apply_remote_events(db, page); !applied) {
      state.SkipWithError(applied.error().joined().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPage);
  state.counters["wal_frames_per_commit"] =
      wal.commits > 0 ? static_cast<double>(wal.frames) / static_cast<double>(wal.commits) : 0.0;
}
BENCHMARK(BM_ApplyCatchUpPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor for one commit per event: a plain single-row insert, committed by itself, in a file of the
// same settings beside the replica.
void BM_PlainCommittedInsert(benchmark::State& state) {
  BenchDir dir;
  auto db = sqlite::Connection::open((dir.dir() / "plain.sqlite").string());
  if (!db || !db->busy_timeout(sqlite::default_busy_timeout) ||
      !db->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (id TEXT PRIMARY KEY, body TEXT NOT NULL)")) {
    state.SkipWithError("could not prepare the plain database");
    return;
  }
  const std::string body(200, 'x');
  for (auto _ : state) {
    for (int k = 0; k < kPage; ++k) {
      if (auto done =
              db->execute("INSERT INTO t (id, body) VALUES (?1, ?2)", core::new_id().to_string(), body);
          !done) {
        state.SkipWithError(done.error().display().c_str());
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kPage);
}
BENCHMARK(BM_PlainCommittedInsert)->Unit(benchmark::kMillisecond)->UseRealTime();

// Memory search over 500 memories; with the argument 1 through a search cache that is warm after the
// first query, as the service searches, with 0 through a cold cache each query.
void BM_SearchMemories500(benchmark::State& state) {
  const bool warm = state.range(0) == 1;
  replica::SearchCache cache;
  BenchDir dir;
  auto db = open_replica(replica::db_path(dir.dir()));
  const char* words[] = {"tea",  "coffee", "project", "deadline", "berlin",
                         "oslo", "python", "garden",  "meeting",  "music"};
  if (!db.exec("BEGIN")) return;
  for (int k = 0; k < 500; ++k) {
    replica::MemoryItem item;
    item.id = core::new_id();
    item.kind = "fact";
    item.key = "fact." + std::string(words[k % 10]) + "-" + std::to_string(k);
    item.summary = std::string("about ") + words[(k * 7) % 10];
    item.value =
        json::Value(std::string("the user likes ") + words[(k * 3) % 10] + " and " + words[(k * 5) % 10]);
    item.current_version = 1;
    item.created_at = item.updated_at = core::now_utc();
    if (!replica::upsert_memory_item(db, item)) return;
  }
  if (!db.exec("COMMIT")) return;
  for (auto _ : state) {
    replica::SearchCache cold;
    auto hits = replica::search_memories(db, "which tea does the user like", 50, warm ? cache : cold);
    if (!hits) {
      state.SkipWithError(hits.error().joined().c_str());
      break;
    }
    benchmark::DoNotOptimize(hits->size());
  }
}
BENCHMARK(BM_SearchMemories500)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

#include <gtest/gtest.h>

#include "kiv-core/time.hpp"
#include "kiv-sync/validate.hpp"
#include "replica/hlc.hpp"
#include "replica/tests/helpers.hpp"

namespace kiv::replica::test {
namespace {

std::string ticked(Hlc clock, std::int64_t now) {
  return hlc_text(tick(clock, now));
}
std::string received(Hlc clock, std::int64_t wall, std::uint32_t counter, std::int64_t now) {
  return hlc_text(receive(clock, wall, counter, now));
}

TEST(Hlc, TickRaisesTheCounterUntilTheWallClockPassesAndSaturates) {
  EXPECT_EQ(ticked({1000, 5}, 900), "1000.6");
  EXPECT_EQ(ticked({1000, 5}, 1000), "1000.6");
  EXPECT_EQ(ticked({1000, 5}, 1001), "1001.0");
  EXPECT_EQ(ticked({1000, kMaxHlcCounter}, 1000), "1000.4294967295");
}

TEST(Hlc, ReceiveFollowsTheLaterOfLocalRemoteAndNow) {
  EXPECT_EQ(received({100, 2}, 100, 7, 50), "100.8");
  EXPECT_EQ(received({100, 2}, 90, 7, 50), "100.3");
  EXPECT_EQ(received({100, 2}, 200, 7, 50), "200.8");
  EXPECT_EQ(received({100, 2}, 120, 7, 150), "150.0");
  EXPECT_EQ(received({100, 2}, 150, 7, 150), "150.8");
  EXPECT_EQ(received({100, kMaxHlcCounter}, 100, kMaxHlcCounter, 50), "100.4294967295");
  EXPECT_EQ(received({100, 2}, 200, kMaxHlcCounter, 50), "200.4294967295");
}

TEST(Hlc, StoredTextsReadBackOrFail) {
  struct Case {
    std::string stored;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{"", "0.0"},
                                         {"17.3", "17.3"},
                                         {"-3.0", "-3.0"},
                                         {"abc", "saved HLC is invalid: abc"},
                                         {"12.", "cannot parse integer from empty string"},
                                         {".5", "cannot parse integer from empty string"},
                                         {"1.2.3", "invalid digit found in string"},
                                         {"1.-2", "invalid digit found in string"},
                                         {"5.4294967296", "number too large to fit in target type"}}) {
    auto clock = parse_hlc_text(c.stored);
    EXPECT_EQ(clock ? hlc_text(*clock) : failure(clock), c.expected) << c.stored;
  }
}

TEST(Hlc, TickHlcSavesEveryStampAndAnEmptyBatchSavesTheZeroStamp) {
  TempHome home;
  auto db = open_db(home.db());
  EXPECT_EQ(hlc_text(must(load_hlc(db))), "0.0");
  EXPECT_EQ(get_meta(db, meta_key::kHlc), std::nullopt);
  must(apply_remote_events(db, {}));
  EXPECT_EQ(get_meta(db, meta_key::kHlc), "0.0");

  // A clock ahead only raises the counter, and every tick is saved before it is handed out.
  const std::int64_t ahead = core::now_ms() + 3'600'000;
  must(save_hlc(db, ahead, 4));
  Hlc mine{};
  EXPECT_EQ(hlc_text(must(tick_hlc(db, mine))), std::to_string(ahead) + ".5");
  Hlc other{};
  EXPECT_EQ(hlc_text(must(tick_hlc(db, other))), std::to_string(ahead) + ".6");
  EXPECT_EQ(get_meta(db, meta_key::kHlc), std::to_string(ahead) + ".6");

  must(set_meta(db, meta_key::kHlc, "broken"));
  EXPECT_EQ(failure(tick_hlc(db, mine)), "saved HLC is invalid: broken");
  EXPECT_EQ(failure(apply_remote_events(db, {})), "saved HLC is invalid: broken");
  EXPECT_EQ(get_meta(db, meta_key::kHlc), "broken");
}

TEST(Hlc, ABatchNeverMovesTheStoredClockBack) {
  TempHome home;
  auto db = open_db(home.db());
  // Stands in for another writer that hands out a later stamp while the batch is being applied.
  const auto later = std::to_string(core::now_ms() + 3'600'000) + ".9";
  exec(db,
       "CREATE TEMP TRIGGER other_writer AFTER INSERT ON events BEGIN "
       "INSERT OR REPLACE INTO meta (key, value) VALUES ('hlc', '" +
           later + "'); END");
  auto event = sync_event(1, core::new_id(), "task", core::new_id(), sync::EventOp::Create, js("{}"), 10, 0);
  must(apply_remote_events(db, std::span<const sync::SyncEvent>(&event, 1)));
  EXPECT_EQ(get_meta(db, meta_key::kHlc), later);

  // Without such a writer the merged stamp is saved.
  exec(db, "DROP TRIGGER other_writer");
  auto ahead = sync_event(2, core::new_id(), "task", core::new_id(), sync::EventOp::Create, js("{}"),
                          9'000'000'000'000, 3);
  must(apply_remote_events(db, std::span<const sync::SyncEvent>(&ahead, 1)));
  EXPECT_EQ(get_meta(db, meta_key::kHlc), "9000000000000.4");
}

// A clock saved while the device's time ran ahead is taken no further than the centre allows once the
// time is right again, so the events stamped from it are accepted; the next ticks go on from there.
TEST(Hlc, ASavedClockFarAheadIsLoadedWithinTheSkewTheCentreAllows) {
  TempHome home;
  auto db = open_db(home.db());
  const std::int64_t two_days = 2 * sync::kMaxClockAheadMs;
  must(save_hlc(db, core::now_ms() + two_days, 7));
  const std::int64_t before = core::now_ms();
  auto loaded = must(load_hlc(db));
  EXPECT_LE(loaded.wall_ms, core::now_ms() + sync::kMaxClockAheadMs);
  EXPECT_GE(loaded.wall_ms, before + sync::kMaxClockAheadMs);

  Hlc clock{};
  auto stamp = must(tick_hlc(db, clock));
  sync::NewEvent event{core::new_id(), "task",        core::new_id(),       sync::EventOp::Signal,
                       stamp.wall_ms,  stamp.counter, json::Value::object()};
  EXPECT_FALSE(sync::validate_event(event)) << hlc_text(stamp);
  EXPECT_GT(must(tick_hlc(db, clock)), stamp);

  // A clock within the limit is taken as it is.
  const std::int64_t near = core::now_ms() + 60'000;
  must(save_hlc(db, near, 3));
  EXPECT_EQ(hlc_text(must(load_hlc(db))), std::to_string(near) + ".3");
}

TEST(Hlc, ATickFromTheCallersStampKeepsAheadStampsAndSaturates) {
  TempHome home;
  auto db = open_db(home.db());
  auto now = core::now_ms();
  Hlc ahead{now + 60'000, 4};
  EXPECT_EQ(must(tick_hlc(db, ahead)), (Hlc{now + 60'000, 5}));
  EXPECT_EQ(must(load_hlc(db)), ahead);

  Hlc top{now + 120'000, kMaxHlcCounter};
  EXPECT_EQ(must(tick_hlc(db, top)).counter, kMaxHlcCounter);

  // A stamp behind the clock takes the clock's time; the stored stamp is never moved back.
  auto fresh = open_db(home.db());
  must(save_hlc(fresh, 0, 9));
  Hlc behind{1, 9};
  auto ticked = must(tick_hlc(fresh, behind));
  EXPECT_GE(ticked.wall_ms, now);
  EXPECT_EQ(ticked.counter, 0u);
}

}  // namespace
}  // namespace kiv::replica::test

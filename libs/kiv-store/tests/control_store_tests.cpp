// The control state row: read, set, clear, and a missing row.
#include "content_fixture.hpp"
#include "kiv-store/control.hpp"

using namespace kiv;

namespace {

class ControlStoreTest : public store::test::ContentTest {
 protected:
  // The next write's now() is later than the stored updated_at once the database's clock has passed it.
  void wait_for_clock_past_stored() {
    while (value("SELECT clock_timestamp() > updated_at FROM control_state") != "t") {
    }
  }
};

}  // namespace

TEST_F(ControlStoreTest, ReadSetAndClear) {
  auto fresh = store::read_control_state(tx());
  ASSERT_TRUE(fresh) << fresh.error().text();
  EXPECT_FALSE(fresh->global_stop);
  EXPECT_EQ(fresh->reason, std::nullopt);

  wait_for_clock_past_stored();
  auto set = store::set_global_stop(tx(), true, "maintenance", laptop);
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_TRUE(set->global_stop);
  EXPECT_EQ(set->reason, "maintenance");
  EXPECT_GT(set->updated_at, fresh->updated_at);

  // Set again: the reason, time and device are replaced; the empty text is a reason.
  wait_for_clock_past_stored();
  auto again = store::set_global_stop(tx(), true, "", phone);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->reason, "");
  EXPECT_GT(again->updated_at, set->updated_at);
  EXPECT_EQ(value("SELECT updated_by_device_id FROM control_state"), phone_text);
  auto read = store::read_control_state(tx());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->reason, "");
  EXPECT_EQ(read->updated_at, again->updated_at);

  auto no_reason = store::set_global_stop(tx(), true, std::nullopt, laptop);
  ASSERT_TRUE(no_reason);
  EXPECT_EQ(no_reason->reason, std::nullopt);
  EXPECT_EQ(value("SELECT global_stop_reason FROM control_state"), "NULL");

  // Clearing twice still writes time and device.
  auto cleared = store::set_global_stop(tx(), false, std::nullopt, laptop);
  ASSERT_TRUE(cleared);
  wait_for_clock_past_stored();
  auto cleared_again = store::set_global_stop(tx(), false, std::nullopt, phone);
  ASSERT_TRUE(cleared_again);
  EXPECT_FALSE(cleared_again->global_stop);
  EXPECT_GT(cleared_again->updated_at, cleared->updated_at);
  EXPECT_EQ(value("SELECT updated_by_device_id FROM control_state"), phone_text);

  exec("DELETE FROM devices WHERE id = '" + phone_text + "'");
  EXPECT_EQ(value("SELECT updated_by_device_id FROM control_state"), "NULL");
  EXPECT_EQ(value("SELECT global_stop FROM control_state"), "f");
}

TEST_F(ControlStoreTest, MissingRowFailsBothWaysAndIsNotRecreated) {
  exec("DELETE FROM control_state");
  auto read = store::read_control_state(tx());
  ASSERT_FALSE(read);
  ASSERT_TRUE(read.error().store_error());
  auto set = store::set_global_stop(tx(), true, "x", laptop);
  ASSERT_FALSE(set);
  ASSERT_TRUE(set.error().store_error());
  EXPECT_EQ(count("control_state"), "0");
}

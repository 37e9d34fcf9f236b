// A memory edited on two devices while the centre was away becomes a conflict on each; kiv lists it
// with both candidates and settles it through the device's real kiv-service.

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "child.hpp"
#include "kiv-core/text.hpp"
#include "system_fixture.hpp"

namespace kiv::cli {
namespace {

using system::test::Device;
using system::test::settle;
using system::test::SystemTest;

// Makes one real memory conflict and follows it from listing to settlement. Both devices first
// share a settled value for the key "editor". The centre is then killed, each device writes a
// different value, and the centre returns so that settling brings the two writes together. That
// order matters: with the centre up, one device could receive the other's write before making its
// own. The static helper runs kiv against a single device's home and service port, so the same
// command can be checked on either side.
class ConflictCommands : public SystemTest {
 protected:
  static test::Ran kiv(const Device& d, const std::vector<std::string>& args) {
    return test::run_program(
        KIV_BINARY, args,
        {"HOME=" + d.home().parent_path().string(), "KIV_HOME=" + d.home().string(),
         "KIV_LOCAL_URL=http://127.0.0.1:" + std::to_string(d.port()), "KIV_SOUNDS=off"});
  }
};

TEST_F(ConflictCommands, AConflictBetweenTwoDevicesIsListedAndResolved) {
  auto& laptop = device("laptop");
  auto& phone = device("phone");
  ASSERT_EQ(kiv(laptop, {"memory-add", "--key", "editor", "--value", R"("vim")"}).status, 0);
  ASSERT_TRUE(settle(*centre, {&laptop, &phone}));

  // Both commands below must succeed with the centre down, which shows that adding a memory
  // depends on the device's own service alone.
  centre->stop(SIGKILL);
  auto on_laptop = kiv(laptop, {"memory-add", "--key", "editor", "--value", R"({"name":"emacs"})"});
  auto on_phone = kiv(phone, {"memory-add", "--key", "editor", "--value", R"("nano")"});
  ASSERT_EQ(on_laptop.status, 0) << on_laptop.err;
  ASSERT_EQ(on_phone.status, 0) << on_phone.err;
  ASSERT_TRUE(centre->start());
  ASSERT_TRUE(settle(*centre, {&laptop, &phone}));

  // The parentheses make the identifier capture group 1, so the candidates' values in the pattern
  // below are groups 2 and 3.
  const std::string id = "([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";
  for (const Device* d : {&laptop, &phone}) {
    auto listed = kiv(*d, {"conflicts"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The whole output must match. Either value may stand in either place, because the order of
    // the candidates is not fixed here.
    const std::regex shape("╔═ KIV // MEMORY CONFLICTS (?:═)+╗\n" + id +
                           "  editor  \\(2 candidates\\)\n"
                           "  \\[1\\] -?\\d+  (\"nano\"|\\{\"name\":\"emacs\"\\})\n"
                           "  \\[2\\] -?\\d+  (\"nano\"|\\{\"name\":\"emacs\"\\})\n"
                           "\nResolve with: kiv conflict-resolve <ID> first\\|second\\|merge\\|dismiss\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(listed.out, m, shape)) << d->name() << "\n" << listed.out;
    // The pattern alone would also accept "nano" listed twice, so the two captured values are
    // compared as well.
    EXPECT_NE(m[2].str(), m[3].str()) << "both candidates are shown";
  }

  auto listed = kiv(laptop, {"conflicts"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(listed.out, m, std::regex(id + "  editor"))) << listed.out;
  const std::string conflict = m[1].str();
  // The identifier is typed in capitals, while the reply is expected to carry it in the lower case
  // of the listing.
  auto resolved = kiv(laptop, {"conflict-resolve", core::to_upper(conflict), "first"});
  ASSERT_EQ(resolved.status, 0) << resolved.err;
  // The value kept may be either one, since "first" depends on the listing order. The line about
  // queueing is optional, so the test passes whether or not it is printed.
  EXPECT_TRUE(std::regex_match(resolved.out, std::regex("conflict " + conflict +
                                                        " resolved \\(true\\)\n"
                                                        "  editor = (\"nano\"|\\{\"name\":\"emacs\"\\})\n"
                                                        "(resolution queued for sync\n)?")))
      << resolved.out;
  // Settled once, it is not open for a second choice.
  auto again = kiv(laptop, {"conflict-resolve", conflict, "second"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "✗ kiv: local service returned 400 Bad Request: {\"error\":\"conflict is already resolved\"}\n");
}

}  // namespace
}  // namespace kiv::cli

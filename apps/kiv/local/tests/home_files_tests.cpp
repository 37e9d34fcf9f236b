// The saved identity and session as the service reads them: kept while unchanged, read again after any
// change, also one made an instant after the last reading.

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-home/session.hpp"
#include "local/base/home_files.hpp"

namespace kiv::local {
namespace {

using test::must;

class HomeFilesTest : public test::Home {
 protected:
  void save_identity(std::string name) {
    must(home::save_identity(home_, home::Identity{"c2VjcmV0", std::move(name), "linux", core::new_id(),
                                                   std::nullopt, std::nullopt, core::now_utc()}));
  }
};

TEST_F(HomeFilesTest, AChangeIsSeenAtTheNextReading) {
  HomeFiles kept(home_, std::chrono::nanoseconds(0));  // every reading is kept
  HomeFiles careful(home_);
  EXPECT_FALSE(kept.identity());
  EXPECT_EQ(must(kept.session()), std::nullopt);

  save_identity("one");
  EXPECT_EQ(must(kept.identity()).name, "one");
  EXPECT_EQ(must(careful.identity()).name, "one");
  save_identity("two");  // put in place whole: another file at the path
  EXPECT_EQ(must(kept.identity()).name, "two");
  EXPECT_EQ(must(careful.identity()).name, "two");

  // Rewritten in place with the same size at once: only a copy that is not yet settled notices.
  const auto path = home::identity_path(home_);
  auto text = test::read_file(path);
  auto at = text.find("\"two\"");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 5, "\"owt\"");
  test::write_file(path, text);
  EXPECT_EQ(must(careful.identity()).name, "owt");

  must(home::save_session(home_, home::Session{"https://c.example", "tok", core::now_utc(), std::nullopt}));
  EXPECT_EQ(must(kept.session())->server, "https://c.example");
  must(home::clear_session(home_));
  EXPECT_EQ(must(kept.session()), std::nullopt);
  EXPECT_EQ(kept.require_session().error().message(), "not logged in; run `kiv login`");
  must(home::save_session(home_, home::Session{"https://d.example", "tok", core::now_utc(), std::nullopt}));
  EXPECT_EQ(must(kept.session())->server, "https://d.example") << "an absence is held only while it lasts";
}

}  // namespace
}  // namespace kiv::local

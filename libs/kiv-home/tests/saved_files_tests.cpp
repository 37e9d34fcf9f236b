// identity.json and session.json: their exact form, their readers and the expiry rule.

#include <gtest/gtest.h>

#include "kiv-core/time.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-home/session.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::home {
namespace {

// Both texts are distinctive, so finding either one in an error message shows that a reader quoted
// its input.
constexpr std::string_view kSecret = "c2VvftG0DNKsYWEqp8RhoYxmixM8SAN5bt6rrNDkfxL=";
constexpr std::string_view kToken = "session-token-must-not-leak";

// `text` must be a valid RFC 3339 time, as the parse result is dereferenced directly.
core::UtcTime at(std::string_view text) {
  return *core::parse_rfc3339(text);
}

// The quotes and the "é" in the name exercise the writer: quotes must come out escaped and "é"
// unchanged. The optional fields stay empty, so a test can add them later.
Identity sample_identity() {
  Identity id;
  id.secret = std::string(kSecret);
  id.name = "Desk \"1\" é";
  id.platform = "linux";
  id.created_at = at("2026-03-01T10:20:30Z");
  return id;
}

// Compares whole file texts, so member order, two-space indent and the lack of a final newline are
// all fixed. Empty optional members are left out here, unlike the null user_name of a session.
TEST(IdentityFile, WrittenIndentedInRecordOrderOwnerOnly) {
  testing::TempDir tmp;
  auto home = tmp.path() / "home";
  auto id = sample_identity();
  ASSERT_TRUE(save_identity(home, id));
  EXPECT_EQ(testing::read_file(home / "identity.json"),
            "{\n  \"secret\": \"" + std::string(kSecret) +
                "\",\n  \"name\": \"Desk \\\"1\\\" é\",\n  \"platform\": \"linux\",\n"
                "  \"created_at\": \"2026-03-01T10:20:30Z\"\n}");
  EXPECT_EQ(testing::mode_of(home / "identity.json"), 0600u);
  EXPECT_EQ(testing::mode_of(home), 0700u);

  id.device_id = core::parse_uuid_text("6f1c2b1e-8a5d-4b8e-9c31-2f7a9d0e4b11").value();
  id.fingerprint = "SHA256:abc";
  id.server = "https://centre.example";
  // A fraction is written as ".250", while the whole second above has none.
  id.created_at = at("2026-03-01T10:20:30.250Z");
  // Saving over an existing file must replace all of it; the filled members now stand between
  // "platform" and "created_at".
  ASSERT_TRUE(save_identity(home, id));
  EXPECT_EQ(
      testing::read_file(home / "identity.json"),
      "{\n  \"secret\": \"" + std::string(kSecret) +
          "\",\n  \"name\": \"Desk \\\"1\\\" é\",\n  \"platform\": \"linux\",\n"
          "  \"device_id\": \"6f1c2b1e-8a5d-4b8e-9c31-2f7a9d0e4b11\",\n  \"fingerprint\": \"SHA256:abc\",\n"
          "  \"server\": \"https://centre.example\",\n  \"created_at\": \"2026-03-01T10:20:30.250Z\"\n}");
  auto back = load_identity(home);
  ASSERT_TRUE(back) << back.error().joined();
  EXPECT_EQ(back->device_id, id.device_id);
  EXPECT_EQ(back->server, id.server);
  EXPECT_EQ(back->created_at, id.created_at);
  // Nothing is left beside the file.
  std::size_t entries = 0;
  // A temporary file left over from either save would raise the count to 2.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(IdentityFile, ReaderToleratesOrderAndUnknownMembersAndRefusesTheRest) {
  testing::TempDir tmp;
  auto path = tmp.path() / "identity.json";
  testing::write_file(
      path, R"({"extra":1,"created_at":"2026-03-01T12:20:30+02:00","platform":"x","name":"n","secret":"s"})");
  auto id = load_identity(tmp.path());
  ASSERT_TRUE(id) << id.error().joined();
  EXPECT_FALSE(id->device_id);
  EXPECT_FALSE(id->fingerprint);
  EXPECT_FALSE(id->server);
  // The offset is taken off on reading: 12:20:30+02:00 is 10:20:30Z.
  EXPECT_EQ(id->created_at, at("2026-03-01T10:20:30Z"));

  testing::write_file(path, R"({"secret":"s","name":"n","platform":"x"})");
  auto missing = load_identity(tmp.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), path.string() + " is not valid identity JSON");
  // chain().at(1) is the reader's own reason below the context. The text is 40 characters long,
  // and a missing field is only known at its closing brace, hence column 40.
  EXPECT_EQ(missing.error().chain().at(1), "missing field `created_at` at line 1 column 40");

  std::filesystem::remove(path);
  auto absent = load_identity(tmp.path());
  ASSERT_FALSE(absent);
  // A missing identity is an error with advice, whereas a missing session is an ordinary empty
  // result.
  EXPECT_EQ(absent.error().message(), "no identity at " + path.string() + " — run `kiv init` first");
}

// Covers two ways a secret could reach a message: a wrong type in the secret field itself, and a
// whole document that is just a string holding the secret. Readers that quote the offending value
// would leak in both.
TEST(SavedFiles, ReaderMessagesNeverQuoteTheSecrets) {
  testing::TempDir tmp;
  const std::pair<std::string_view, std::string> cases[] = {
      {"identity.json",
       R"({"secret":12345678901234,"name":"n","platform":"x","created_at":"2026-03-01T10:20:30Z"})"},
      {"identity.json", "\"" + std::string(kSecret) + "\""},
      {"session.json",
       R"({"server":"s","token":["session-token-must-not-leak"],"expires_at":"2026-03-01T10:20:30Z"})"},
      {"session.json", R"({"server":"s","token":true,"expires_at":"2026-03-01T10:20:30Z"})"},
      {"session.json", "\"" + std::string(kToken) + "\""},
  };
  for (const auto& [file, content] : cases) {
    testing::write_file(tmp.path() / file, content);
    // Each case must fail to load, since error() is taken without a check first.
    std::string text = file == "identity.json" ? load_identity(tmp.path()).error().joined()
                                               : load_session(tmp.path()).error().joined();
    EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
    EXPECT_EQ(text.find("12345678901234"), std::string::npos) << text;
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
    // The reason must still say what was expected; dropping it altogether would also hide the
    // secret but leave the user without help.
    EXPECT_NE(text.find("expected"), std::string::npos) << text;
    std::filesystem::remove(tmp.path() / file);
  }
  // A fault elsewhere keeps its full message.
  testing::write_file(tmp.path() / "session.json",
                      R"({"server":5,"token":"t","expires_at":"2026-03-01T10:20:30Z"})");
  // A wrong value outside the token is quoted as usual. `{"server":` takes 10 characters, so the 5
  // stands at column 11.
  EXPECT_EQ(load_session(tmp.path()).error().chain().at(1),
            "invalid type: integer `5`, expected a string at line 1 column 11");
}

// A session without a user name is written with an explicit null, yet the reader also accepts a
// file that lacks the member.
TEST(SessionFile, WrittenWithNullUserNameAndReadBack) {
  testing::TempDir tmp;
  Session s{"https://centre.example", std::string(kToken), at("2026-03-01T10:20:30Z"), std::nullopt};
  ASSERT_TRUE(save_session(tmp.path(), s));
  EXPECT_EQ(testing::read_file(tmp.path() / "session.json"),
            "{\n  \"server\": \"https://centre.example\",\n  \"token\": \"session-token-must-not-leak\",\n"
            "  \"expires_at\": \"2026-03-01T10:20:30Z\",\n  \"user_name\": null\n}");
  EXPECT_EQ(testing::mode_of(tmp.path() / "session.json"), 0600u);

  testing::write_file(tmp.path() / "session.json",
                      R"({"server":"a","token":"t","expires_at":"2026-03-01T12:20:30+02:00"})");
  auto back = load_session(tmp.path());
  // The first test rules out a read failure, the second an empty result; both are needed before
  // the double dereference below.
  ASSERT_TRUE(back && *back);
  EXPECT_FALSE((*back)->user_name);
  EXPECT_EQ((*back)->expires_at, at("2026-03-01T10:20:30Z"));
}

// Walks one path through three states, absent, a directory and broken JSON, because only the first
// may pass as "no session".
TEST(SessionFile, AbsentMeansNoSessionAndUnreadableIsAnError) {
  testing::TempDir tmp;
  auto none = load_session(tmp.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto required = require_session(tmp.path());
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().joined(), "not logged in; run `kiv login`");
  EXPECT_TRUE(clear_session(tmp.path()));

  // A directory exists for status() but cannot be read as text, which gives a read failure
  // whatever the user's permissions.
  std::filesystem::create_directory(tmp.path() / "session.json");
  auto dir = load_session(tmp.path());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "could not read " + (tmp.path() / "session.json").string());

  std::filesystem::remove(tmp.path() / "session.json");
  testing::write_file(tmp.path() / "session.json", "{");
  auto bad = load_session(tmp.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), (tmp.path() / "session.json").string() + " is not valid session JSON");

  // Clearing does not parse the file, so a broken session can still be removed.
  ASSERT_TRUE(clear_session(tmp.path()));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "session.json"));
}

TEST(SessionExpiry, TheEndInstantItselfIsStillValid) {
  // The half second leaves room to take one nanosecond off below without borrowing from the
  // seconds.
  auto now = at("2026-03-01T10:20:30.5Z");
  Session s{"a", "t", now, std::nullopt};
  EXPECT_FALSE(is_expired(s, now));
  s.expires_at.nanos -= 1;
  EXPECT_TRUE(is_expired(s, now));

  auto passed = core::now_utc();
  // check_session_expiry reads the clock itself, at or after this reading, so one second back has
  // already passed.
  passed.seconds -= 1;
  auto expired = check_session_expiry(Session{"a", "t", passed, std::nullopt});
  ASSERT_FALSE(expired);
  EXPECT_TRUE(expired.error().joined().starts_with("session expired at "));
  EXPECT_TRUE(expired.error().joined().ends_with(" UTC; run `kiv login`"));
  auto ahead = core::now_utc();
  // The session stays valid only if the check runs within this second.
  ahead.seconds += 1;
  EXPECT_TRUE(check_session_expiry(Session{"a", "t", ahead, std::nullopt}));
  // No session is a success with an empty value; turning it into an error is left to
  // require_session.
  auto nothing = check_session_expiry(std::nullopt);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  EXPECT_EQ(session_expired_error(Session{"a", "t", at("2026-03-01T10:20:30Z"), std::nullopt}).joined(),
            "session expired at 2026-03-01 10:20:30 UTC; run `kiv login`");
  // The fraction shows only when there is one: ":30" above, ":30.250" here.
  EXPECT_EQ(session_expired_error(Session{"a", "t", at("2026-03-01T10:20:30.250Z"), std::nullopt}).joined(),
            "session expired at 2026-03-01 10:20:30.250 UTC; run `kiv login`");
}

}  // namespace
}  // namespace kiv::home

// Voice settings, sessions, transcripts, the wake adapter and the snapshot in their JSON forms.

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kiv-api/voice.hpp"

namespace kiv::api::test {
namespace {

// Two different ids, so that an id written in place of a conversation_id, or the reverse, shows up
// in the expected text.
const std::string A(kIdA);
const std::string B(kIdB);

// The JSON of default settings, used twice: as part of the default snapshot and as a request body
// that has to be accepted, so what is written can be sent back.
const std::string kDefaultSettings =
    R"({"listening_enabled":false,"muted":true,"wake_phrase":"kiv","voice":"default","speaking_rate":100,)"
    R"("speaker_label":null,"platform":"unknown"})";

TEST(VoiceSnapshot, WritesEveryMemberInOrder) {
  VoiceSnapshot s;
  EXPECT_EQ(
      json::to_text(s),
      R"({"settings":)" + kDefaultSettings +
          R"(,"session":{"available":false,"kind":"unconfigured","expires_at":null},"state":"disabled",)"
          R"("transcripts":[],"can_background_listen":false,)"
          R"("wake":{"backend":"none","active":false,"last_activity":null,"frames_processed":0}})");

  s.settings.listening_enabled = true;
  s.settings.muted = false;
  s.settings.speaker_label = "me";
  s.settings.platform = core::DevicePlatform::Linux;
  s.session = {true, sync::VoiceSessionKind::Realtime, at("2026-03-01T08:15:00Z")};
  s.state = VoiceState::Listening;
  // The first entry is the later one by a second, and the expected text keeps it first:
  // transcripts are written in the order held, not sorted by time. The second shows a missing
  // conversation written as null.
  s.transcripts = {{id_a(), TranscriptSpeaker::Assistant, "hello", at("2026-03-01T08:05:09Z"), id_b()},
                   {id_b(), TranscriptSpeaker::User, "hi", at("2026-03-01T08:05:08Z"), std::nullopt}};
  s.can_background_listen = true;
  // Half a second is written as .500Z, while times on a whole second have no fraction at all. The
  // frame count is the largest 64-bit unsigned value and has to keep all its digits.
  s.wake = {"command", true, at("2026-03-01T08:05:10.5Z"), 18446744073709551615u};
  const std::string full =
      R"({"settings":{"listening_enabled":true,"muted":false,"wake_phrase":"kiv","voice":"default",)"
      R"("speaking_rate":100,"speaker_label":"me","platform":"linux"},)"
      R"("session":{"available":true,"kind":"realtime","expires_at":"2026-03-01T08:15:00Z"},"state":"listening",)"
      R"("transcripts":[{"id":")" +
      A +
      R"(","speaker":"assistant","text":"hello","created_at":"2026-03-01T08:05:09Z",)"
      R"("conversation_id":")" +
      B + R"("},{"id":")" + B +
      R"(","speaker":"user","text":"hi","created_at":"2026-03-01T08:05:08Z","conversation_id":null}],)"
      R"("can_background_listen":true,"wake":{"backend":"command","active":true,)"
      R"("last_activity":"2026-03-01T08:05:10.500Z","frames_processed":18446744073709551615}})";
  EXPECT_EQ(json::to_text(s), full);
  EXPECT_EQ(rewritten<VoiceSnapshot>(full), full);
}

TEST(VoiceSettings, RequestBodies) {
  // Leaves out speaker_label alone, the one member a settings object may lack.
  const std::string no_label =
      R"({"listening_enabled":true,"muted":false,"wake_phrase":"kiv","voice":"v","speaking_rate":120,"platform":"windows"})";
  struct Case {
    std::string text;
    std::string_view expected;
  };
  // Members are read in text order and the first problem is reported. In the body without a
  // platform this is only known at the closing brace, column 92; for 65536 the column is the
  // number's last digit, 93. Variant texts are case-sensitive, so "Linux" is refused. The array
  // form needs all 7 elements, with null standing for an empty label.
  const Case cases[] = {
      {no_label, "ok"},
      {kDefaultSettings, "ok"},
      {R"({"listening_enabled":true,"muted":false,"wake_phrase":"kiv","voice":"v","speaking_rate":120})",
       "missing field `platform` at line 1 column 92"},
      {R"({"listening_enabled":true,"muted":false,"wake_phrase":"kiv","voice":"v","speaking_rate":50.5,"platform":"linux"})",
       "speaking_rate: invalid type: floating point `50.5`, expected u16 at line 1 column 92"},
      {R"({"listening_enabled":true,"muted":false,"wake_phrase":"kiv","voice":"v","speaking_rate":65536,"platform":"linux"})",
       "speaking_rate: invalid value: integer `65536`, expected u16 at line 1 column 93"},
      {R"({"listening_enabled":true,"muted":false,"wake_phrase":"kiv","voice":"v","speaking_rate":1,"platform":"Linux"})",
       "platform: unknown variant `Linux`, expected one of `windows`, `linux`, `android`, `server`, "
       "`unknown` "
       "at line 1 column 108"},
      {R"([true,false,"kiv","v",100,null])",
       "invalid length 6, expected struct VoiceSettings with 7 elements at line 1 column 31"},
      {R"([true,false,"kiv","v",100,null,"server"])", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_refusal<VoiceSettings>(c.text), c.expected) << c.text;
}

TEST(VoiceTranscriptRequest, SpeakerIsOneOfTwoTexts) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // A speaker may be a plain text or an object with that text as its single key and null as its
  // value. A second key is refused right after the first null, column 23, and a value other than
  // null is refused as not being a unit. With two choices the message says "user or assistant"
  // instead of listing "one of".
  const Case cases[] = {
      {R"({"speaker":"assistant","text":"t"})", "ok"},
      {R"({"speaker":{"assistant":null},"text":"t","conversation":null})", "ok"},
      {R"({"speaker":"Assistant","text":"t"})",
       "speaker: unknown variant `Assistant`, expected `user` or `assistant` at line 1 column 22"},
      {R"({"speaker":1,"text":"t"})", "speaker: expected value at line 1 column 12"},
      {R"({"speaker":{"user":null,"assistant":null},"text":"t"})",
       "speaker: expected value at line 1 column 23"},
      {R"({"speaker":{"user":1},"text":"t"})",
       "speaker: invalid type: integer `1`, expected unit at line 1 column 20"},
      {R"({"text":"t"})", "missing field `speaker` at line 1 column 12"},
      {R"(["user","t"])",
       "invalid length 2, expected struct VoiceTranscriptRequest with 3 elements at line 1 column 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_refusal<VoiceTranscriptRequest>(c.text), c.expected) << c.text;

  // An absent expires_at reads as empty, and an unknown member is skipped whole, nested values
  // included.
  auto session =
      json::from_text<VoiceSessionStatus>(R"({"available":true,"kind":"realtime","extra":{"a":[1,2]}})");
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->expires_at.has_value());
  // Unlike the object form, the array form can't leave out the last optional member.
  EXPECT_EQ(body_refusal<VoiceSessionStatus>(R"([true,"realtime"])"),
            "invalid length 2, expected struct VoiceSessionStatus with 3 elements at line 1 column 17");
  // Refused as soon as the second key has been read, at column 25, so neither value wins.
  EXPECT_EQ(body_refusal<VoiceSessionStatus>(R"({"kind":"realtime","kind":"unconfigured","available":true})"),
            "duplicate field `kind` at line 1 column 25");
  // The object form is only accepted on reading; writing gives the plain text.
  EXPECT_EQ(rewritten<VoiceState>(R"({"muted":null})"), R"("muted")");
}

}  // namespace
}  // namespace kiv::api::test

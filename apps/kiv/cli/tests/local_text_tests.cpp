// What the commands of the local service make of their records: the control phrases of kiv ui, the
// rows of its panels and of the voice panels, and how each reply record is read.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "cli/local_client.hpp"
#include "cli/style.hpp"
#include "cli/ui_text.hpp"
#include "cli/voice_text.hpp"
#include "json/api.hpp"
#include "kiv-api/conversation.hpp"
#include "kiv-api/file.hpp"
#include "kiv-api/memory.hpp"
#include "kiv-api/ui.hpp"
#include "kiv-api/voice.hpp"

namespace kiv::cli {
namespace {

// The parse result is dereferenced directly, so the text must be a valid RFC 3339 time; callers
// pass literals only.
core::UtcTime at(std::string_view text) {
  return *core::parse_rfc3339(text);
}

TEST(UiPhrases, EachSubCommandBecomesOnePhrase) {
  // Words are matched without regard to ASCII case, and what matches no known word goes into the
  // phrase lower-cased: `Max` gives "set volume to max". Only ASCII letters are lowered, so `ÄUP`
  // becomes `Äup`, and nothing is trimmed, so " up" is not the word `up` and leaves two blanks in
  // the phrase. When a pause has both seconds and minutes, the minutes win: 90 and 5 give "pause
  // for 5 min".
  const std::vector<std::pair<UiCommand, std::string>> cases = {
      {ui::Tab{"Memory"}, "open Memory"},
      {ui::Volume{"UP"}, "volume up"},
      {ui::Volume{"Louder"}, "volume up"},
      {ui::Volume{"+"}, "volume up"},
      {ui::Volume{"-"}, "volume down"},
      {ui::Volume{"DOWN"}, "volume down"},
      {ui::Volume{"40"}, "set volume to 40"},
      {ui::Volume{"Max"}, "set volume to max"},
      {ui::Volume{" up"}, "set volume to  up"},
      {ui::Volume{"ÄUP"}, "set volume to Äup"},
      {ui::Pause{}, "pause"},
      {ui::Pause{90, std::nullopt}, "pause for 90 seconds"},
      {ui::Pause{std::nullopt, 5}, "pause for 5 min"},
      {ui::Pause{90, 5}, "pause for 5 min"},
      {ui::Motion{"Reduced"}, "low motion"},
      {ui::Motion{"reduce"}, "low motion"},
      {ui::Motion{"normal"}, "full motion"},
      {ui::Motion{"HIGH"}, "full motion"},
      {ui::Motion{"off"}, "off motion"},
      {ui::Voice{"ON"}, "voice on"},
      {ui::Voice{"OFF"}, "voice off"},
      {ui::Voice{"Toggle"}, "toggle voice"},
      {ui::Voice{"pause"}, "pause voice"},
      {ui::Voice{"Resume"}, "resume voice"},
      {ui::Command{{"pause", "for", "5", "min"}}, "pause for 5 min"},
      {ui::Command{}, ""},
      {ui::Resume{}, "resume"},
      {ui::Stop{}, "stop all"},
      {ui::Exit{}, "exit"},
      {ui::Sync{}, "sync"},
  };
  // The expected phrase is streamed into the failure message to tell which row of the table
  // failed.
  for (const auto& [command, phrase] : cases) EXPECT_EQ(ui_phrase(command), phrase) << phrase;
}

// The rows with colour off: bar, label padded to 12, value.
std::string row(std::string_view label, std::string_view value) {
  std::string padded(label);
  // resize pads a short label with blanks but would also cut one longer than 12; the longest used
  // here, `background`, has 10 letters.
  padded.resize(12, ' ');
  return "║ " + padded + " " + std::string(value) + "\n";
}

// Built with the renderer's own section_header, so the panel tests check that a panel starts with
// that line and not how the line itself looks.
std::string header(std::string_view title) {
  return section_header(title) + "\n";
}
// Written out in full instead of being taken from the renderer, so a change to the closing bar's
// width or corners fails the panel tests.
const std::string kFooter = "╚════════════════════════════════════════════════════════════╝\n";

TEST(UiPanels, RowsOfTheStateAndOfAResult) {
  // The expected rows hold no colour codes, so styling has to be off before the first panel or
  // header is rendered.
  set_styling(false);
  api::UiState ui;
  ui.page = "MEMORY";
  ui.volume = 40;
  ui.revision = 12;
  // The flag decides before the time does: with `paused` false a leftover end time is ignored and
  // the row says "clear". A pause without an end is "active". The fraction is printed only when
  // there is one, so 05.250 keeps its milliseconds and a whole second shows none.
  const std::vector<std::tuple<bool, std::optional<std::string>, std::string>> pauses = {
      {false, "2025-03-01T12:30:05Z", "clear"},
      {true, std::nullopt, "active"},
      {true, "2025-03-01T12:30:05.250Z", "until 2025-03-01 12:30:05.250 UTC"},
      {true, "2025-03-01T12:30:05Z", "until 2025-03-01 12:30:05 UTC"},
  };
  for (const auto& [paused, until, text] : pauses) {
    ui.paused = paused;
    // The same `ui` serves each row, so an absent time must clear the one set by the row before.
    ui.pause_until = until ? std::optional(at(*until)) : std::nullopt;
    EXPECT_EQ(ui_status_panel(ui), header("kiv control") + row("page", "MEMORY") + row("pause", text) +
                                       row("volume", "40%") + row("motion", "full") + row("revision", "12") +
                                       kFooter);
  }

  api::ControlResult result;
  result.success = false;
  result.intent = api::SyncIntent{};
  // The escape byte must come out as the four visible characters \x1b, so that text sent by the
  // service cannot clear or recolour the user's terminal.
  result.message = "sync failed: \x1b[2Jgone";
  // `ui` still holds the last row of the loop, paused until 12:30:05, which is where the pause in
  // the expected state line comes from. That line gives the time alone, while the status panel
  // gives the date too.
  result.state = ui;
  result.state.low_motion = true;
  EXPECT_EQ(ui_result_panel(result),
            header("kiv control") + row("intent", "sync") + row("result", "FAILED") +
                row("detail", "sync failed: \\x1b[2Jgone") +
                row("state", "page MEMORY · paused until 12:30:05 UTC · volume 40% · motion low") + kFooter);
  result.success = true;
  result.intent = api::NavigateIntent{"AGENTS"};
  // Joining two rows in the search also checks that they are neighbours. The page of the navigate
  // intent does not show in the intent row.
  EXPECT_NE(ui_result_panel(result).find(row("intent", "navigate") + row("result", "APPLIED")),
            std::string::npos);
}

TEST(VoicePanels, SessionTextAndSnapshotRows) {
  set_styling(false);
  api::VoiceSessionStatus session;
  // The expiry is set while the session is not yet available: availability is checked first, so
  // the text is "not configured" in spite of the time.
  session.expires_at = at("2026-01-02T14:03:07.900Z");
  EXPECT_EQ(describe_voice_session(session), "not configured");
  session.available = true;
  // The fraction is dropped, not rounded: 14:03:07.900 shows as 14:03:07, not 14:03:08.
  EXPECT_EQ(describe_voice_session(session), "active until 14:03:07");
  session.expires_at.reset();
  EXPECT_EQ(describe_voice_session(session), "active");

  api::VoiceSnapshot snapshot;
  // An empty wake phrase still gets its row, with nothing after the padded label.
  snapshot.settings.wake_phrase = "";
  snapshot.settings.listening_enabled = true;
  snapshot.settings.muted = false;
  snapshot.settings.platform = core::DevicePlatform::Linux;
  snapshot.state = api::VoiceState::Listening;
  // This copy is available and has no expiry, hence "active" in the session row; later changes to
  // `session` do not reach the snapshot.
  snapshot.session = session;
  // Only the exact text `none` means that there is no adapter, and it wins over an `active` flag
  // of true. `None` differs in case, so it is shown as the name of a backend, with its state and
  // frame count.
  const std::vector<std::tuple<std::string, bool, std::string>> adapters = {
      {"none", true, "not configured"},
      {"None", false, "None · standby · 1200 frames"},
      {"energy-vad", true, "energy-vad · active · 1200 frames"},
      {"energy-vad", false, "energy-vad · standby · 1200 frames"},
  };
  for (const auto& [backend, active, text] : adapters) {
    snapshot.wake.backend = backend;
    snapshot.wake.active = active;
    snapshot.wake.frames_processed = 1200;
    EXPECT_EQ(voice_state_panel(snapshot),
              header("voice foundation") + row("state", "listening") + row("wake", "") +
                  row("adapter", text) + row("session", "active") + row("platform", "linux") +
                  row("background", "restricted by OS") + row("listening", "true (muted: false)") + kFooter);
  }

  // For a session that is not available, the warning line follows the footer and so stands outside
  // the frame.
  session.available = false;
  EXPECT_EQ(voice_session_panel(session), header("voice session") + row("status", "not configured") +
                                              kFooter + "! provider gateway is not configured yet\n");

  api::VoiceTranscript user{core::Uuid{}, api::TranscriptSpeaker::User, "hi", at("2026-03-04T09:05:59Z"), {}};
  api::VoiceTranscript assistant = user;
  assistant.speaker = api::TranscriptSpeaker::Assistant;
  // Speakers are padded to the nine letters of `assistant`, so the texts line up. The time keeps
  // month, day, hour and minute: 09:05:59 shows as 09:05, with the seconds cut.
  EXPECT_EQ(voice_transcripts_text({user, assistant}), header("voice transcripts") +
                                                           "║ 03-04 09:05 user      hi\n"
                                                           "║ 03-04 09:05 assistant hi\n" +
                                                           kFooter);
  // An empty list gives one plain sentence with no header or footer around it.
  EXPECT_EQ(voice_transcripts_text({}), "No voice transcripts yet.\n");
}

// A 200 reply read by the local reply rule: "ok" or the whole error chain.
template <class T>
std::string read_as(std::string body) {
  // The status is fixed at 200, so a failure can only come from reading the body. joined() puts
  // the whole chain on one line, outer message first, which is why the expected errors start with
  // "invalid response from local service: ".
  auto read = read_local_json<T>(local_client::Reply{200, std::move(body)});
  return read ? "ok" : read.error().joined();
}

// The error columns expected below count the 36 characters of this id and the 20 of kTime; a value
// of another length would shift them.
const std::string kId = "0b7f6f1e-9d1c-4a57-8a55-3a2f1c9e0d11";
const std::string kTime = "2026-01-02T03:04:05Z";

std::string memory(std::string members) {
  // `members` is pasted in as raw JSON between two other members, so it must end with a comma.
  return R"({"id":")" + kId + R"(","kind":"fact","key":"k",)" + members +
         R"("conflict_state":"none","created_at":")" + kTime + R"(","updated_at":")" + kTime + R"("})";
}

TEST(ReplyRecords, ControlAndUiRecords) {
  const std::string state =
      R"({"page":"VOICE","paused":false,"low_motion":false,"volume":70,"revision":1,"updated_at":")" + kTime +
      R"("})";
  // The text before the intent is 25 characters long, so a column inside the intent is 25 plus its
  // own position. The intent `{"type":"volume","level":7}` has 27 characters, and its missing
  // `delta` is reported at 25 + 27 = 52, the closing brace.
  auto result = [&](std::string intent) {
    return R"({"success":true,"intent":)" + intent + R"(,"message":"m","state":)" + state + "}";
  };
  const std::string bad = "invalid response from local service: ";
  // The `type` may stand after other members, and members that the variant does not know are
  // skipped, as `page` is for exit. A bad member is reported at the end of the intent, not where
  // it stands: level 300 gives column 64, the closing brace. An unknown `type` is reported at the
  // end of its own text, 25 + 18 = 43.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {result(R"({"type":"exit","page":"x"})"), "ok"},
      {result(R"({"page":"AGENTS","type":"navigate"})"), "ok"},
      {result(R"({"type":"volume","delta":10})"), "ok"},
      {result(R"({"type":"volume","level":null,"delta":0})"), "ok"},
      {result(R"({"type":"volume","level":255,"delta":-5})"), "ok"},
      {result(R"({"type":"volume","level":7})"), bad + "missing field `delta` at line 1 column 52"},
      {result(R"({"type":"volume","level":300,"delta":1})"),
       bad + "invalid value: integer `300`, expected u8 at line 1 column 64"},
      {result(R"({"type":"pause"})"), "ok"},
      {result(R"({"type":"set_voice","enabled":true})"), bad + "missing field `muted` at line 1 column 60"},
      {result(R"({"type":"Navigate","page":"x"})"),
       bad +
           "unknown variant `Navigate`, expected one of `navigate`, `toggle_voice`, `set_voice`, `stop_all`, "
           "`resume_all`, `pause`, `resume_ui`, `volume`, `set_motion`, `sync`, `refresh`, `exit`, `status` "
           "at "
           "line 1 column 43"},
      {R"({"success":true,"intent":{"type":"sync"},"state":)" + state + "}",
       bad + "missing field `message` at line 1 column 161"},
      {result(R"({"type":"sync"})") + " x", bad + "trailing characters at line 1 column 177"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(read_as<api::ControlResult>(body), expected) << body;

  // Outside an intent, a bad number is reported where it ends: `-1` at column 61. A repeated
  // member is refused at its second name, before the value is read. A record may also come as an
  // array with its fields by position, but nine elements are too few for this one.
  const std::vector<std::pair<std::string, std::string>> states = {
      {state, "ok"},
      {R"({"page":"VOICE","paused":false,"low_motion":false,"volume":70,"updated_at":")" + kTime + R"("})",
       bad + "missing field `revision` at line 1 column 98"},
      {R"({"page":"a","page":"b"})", bad + "duplicate field `page` at line 1 column 18"},
      {R"({"page":"VOICE","paused":false,"low_motion":false,"volume":-1,"revision":1,"updated_at":")" +
           kTime + R"("})",
       bad + "invalid value: integer `-1`, expected u8 at line 1 column 61"},
      {R"(["VOICE",false,null,false,70,null,null,null,1])",
       bad + "invalid length 9, expected struct UiState with 10 elements at line 1 column 46"},
  };
  for (const auto& [body, expected] : states) EXPECT_EQ(read_as<api::UiState>(body), expected) << body;
}

TEST(ReplyRecords, FileAndConversationRecords) {
  const std::string bad = "invalid response from local service: ";
  auto file = [&](std::string extra) {
    // `extra` starts with the bare value of `size_bytes` and may go on with more members; it must
    // not end with a comma.
    return R"({"id":")" + kId + R"(","name":"n","content_hash":"ab","size_bytes":)" + extra +
           R"(,"created_at":")" + kTime + R"(","updated_at":")" + kTime + R"("})";
  };
  // Sizes are signed 64-bit, so -1 reads, while 9223372036854775808 is one past the largest.
  // Versions are unsigned 32-bit: 4294967295 is the last that fits. A number with a decimal point
  // is refused even when it is whole, like 10.0. `metadata` is not one of the twelve fields and is
  // skipped together with its nested value.
  const std::vector<std::pair<std::string, std::string>> files = {
      {file(R"(-1,"version":1)"), "ok"},
      {file(
           R"(1,"version":1,"mime_type":null,"relative_path":null,"conversation_id":null,"project_id":null,"archived_at":null,"metadata":{"a":[1]})"),
       "ok"},
      {file("1"), bad + "missing field `version` at line 1 column 163"},
      {file(R"(9223372036854775808,"version":1)"),
       bad + "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 108"},
      {file(R"(10.0,"version":1)"),
       bad + "invalid type: floating point `10.0`, expected i64 at line 1 column 93"},
      {file(R"(1,"version":4294967296)"),
       bad + "invalid value: integer `4294967296`, expected u32 at line 1 column 111"},
      {file(R"(1,"version":4294967295)"), "ok"},
      {"[\"" + kId + R"(","n","h",1,null,null,null,null,1,null,")" + kTime + "\"]",
       bad + "invalid length 11, expected struct FileDto with 12 elements at line 1 column 100"},
      {"[\"" + kId + R"(","n","h",1,null,null,null,null,1,null,")" + kTime + "\",\"" + kTime + "\"]", "ok"},
  };
  for (const auto& [body, expected] : files) EXPECT_EQ(read_as<api::FileDto>(body), expected) << body;

  // By name, a field that may be absent can simply be left out. By position, three elements are
  // too few here, yet four of the five pass, so only the last may be missing. A list given as null
  // is an error, not an empty list.
  const std::vector<std::pair<std::string, std::string>> lists = {
      {R"({"conversations":[{"id":")" + kId + R"(","message_count":3}]})", "ok"},
      {R"({"conversations":[[")" + kId + R"(",null,3]]})",
       bad + "invalid length 3, expected struct ConversationDto with 5 elements at line 1 column 65"},
      {R"({"conversations":[[")" + kId + R"(",null,3,null]]})", "ok"},
      {R"({"conversations":null})", bad + "invalid type: null, expected a sequence at line 1 column 21"},
  };
  for (const auto& [body, expected] : lists)
    EXPECT_EQ(read_as<api::ConversationListResponse>(body), expected) << body;
  // A field missing from a nested record is reported at that record's closing brace, column 60,
  // not at the end of the body.
  EXPECT_EQ(
      read_as<api::FileVersionsResponse>(R"({"versions":[{"version":1,"content_hash":"h","size_bytes":0}]})"),
      bad + "missing field `created_at` at line 1 column 60");
}

TEST(ReplyRecords, MemoryAndConflictRecords) {
  const std::string bad = "invalid response from local service: ";
  // A `value` of null counts as present; leaving the member out is what fails. As with file
  // versions, 1.0 is no integer, and `value` given twice is refused even though both are the same.
  const std::vector<std::pair<std::string, std::string>> items = {
      {memory(R"("current_version":1,"value":null,)"), "ok"},
      {memory(
           R"("current_version":1,"value":1,"summary":null,"project_id":null,"source_message_id":null,"source_conversation_id":null,"embedding":[0.1,{"x":1}],)"),
       "ok"},
      {memory(R"("current_version":1,)"), bad + "missing field `value` at line 1 column 185"},
      {memory(R"("current_version":-1,"value":1,)"),
       bad + "invalid value: integer `-1`, expected u32 at line 1 column 89"},
      {memory(R"("current_version":1.0,"value":1,)"),
       bad + "invalid type: floating point `1.0`, expected u32 at line 1 column 90"},
      {memory(R"("current_version":1,"value":1,"value":1,)"),
       bad + "duplicate field `value` at line 1 column 106"},
  };
  for (const auto& [body, expected] : items) EXPECT_EQ(read_as<api::MemoryDto>(body), expected) << body;

  // Kinds and conflict states outside the known ones read and stay as they came.
  struct Texts {
    // `kind_json` is the kind as spelled inside the JSON text and `kind` is what must come out of
    // the reader; they differ only where the JSON holds an escape.
    std::string kind_json, kind, state;
  };
  // Case and empty texts are kept. In the last row the JSON escape becomes a real escape byte: the
  // reader does not make it harmless, so whoever prints a kind has to.
  const Texts texts[] = {
      {"goal", "goal", "weird"}, {"Fact", "Fact", "Open"}, {"", "", ""}, {"\\u001b[2Jx", "\x1b[2Jx", "none"}};
  for (const auto& t : texts) {
    auto read = read_local_json<api::MemoryDto>(local_client::Reply{
        200, R"({"id":")" + kId + R"(","kind":")" + t.kind_json +
                 R"(","key":"k","current_version":1,"value":1,"conflict_state":")" + t.state +
                 R"(","created_at":")" + kTime + R"(","updated_at":")" + kTime + R"("})"});
    // Fatal on purpose: the next lines use the record, which does not exist when the read failed.
    ASSERT_TRUE(read.has_value()) << t.kind_json << ": " << read.error().joined();
    EXPECT_EQ(read->kind, t.kind);
    EXPECT_EQ(read->conflict_state, t.state);
  }

  auto ordered = read_local_json<api::MemoryDto>(local_client::Reply{
      200, R"({"id":")" + kId +
               R"(","kind":"fact","key":"k","current_version":1,"value":{"b":1,"a":2,"b":3},)"
               R"("conflict_state":"none","created_at":")" +
               kTime + R"(","updated_at":")" + kTime + R"("})"});
  ASSERT_TRUE(ordered.has_value()) << ordered.error().joined();
  // Inside a free JSON value a repeated name is no error, unlike in a record: the later one wins
  // and the names come out sorted, so b:1, a:2, b:3 becomes a:2, b:3.
  EXPECT_EQ(json::to_text(ordered->value), R"({"a":2,"b":3})");

  // A whole number is accepted where a float is expected; the same digit in quotes, in the next
  // check, is not.
  EXPECT_EQ(read_as<api::MemorySearchResponse>(
                R"({"results":[{"item":)" + memory(R"("current_version":1,"value":1,)") + R"(,"score":1}]})"),
            "ok");
  EXPECT_EQ(
      read_as<api::MemorySearchResponse>(R"({"results":[{"item":)" +
                                         memory(R"("current_version":1,"value":1,)") + R"(,"score":"1"}]})"),
      bad + "invalid type: string \"1\", expected f32 at line 1 column 227");
  // Only two elements are sent, yet the reported length is 4, so that number is not a plain count
  // of what arrived.
  EXPECT_EQ(read_as<api::MemoryVersionsResponse>(R"({"versions":[[1,2]]})"),
            bad + "invalid length 4, expected struct MemoryVersionDto with 7 elements at line 1 column 18");
  EXPECT_EQ(read_as<api::MemoryExtractResponse>(R"({"extracted":0,"items":[]})"),
            bad + "missing field `queued` at line 1 column 26");

  auto conflict = [&](std::string tail) {
    // `tail` goes in right after the last member, so it is either empty or starts with a comma.
    return R"({"id":")" + kId + R"(","item_id":")" + kId +
           R"(","key":"k","candidates":[],"state":"open","created_at":")" + kTime + "\"" + tail + "}";
  };
  auto resolved = read_local_json<api::ConflictResolveResponse>(local_client::Reply{
      200, R"({"conflict":)" + conflict(R"(,"resolution":null)") + R"(,"item":null,"queued":false})"});
  ASSERT_TRUE(resolved.has_value()) << resolved.error().joined();
  EXPECT_FALSE(resolved->conflict.resolution.has_value());
  EXPECT_FALSE(resolved->item.has_value());
  auto dismissed =
      read_local_json<api::ConflictDto>(local_client::Reply{200, conflict(R"(,"resolution":false)")});
  ASSERT_TRUE(dismissed.has_value());
  // A `resolution` of false is a value of its own and must stay apart from null, which reads as no
  // resolution at all.
  EXPECT_EQ(dismissed->resolution, json::Value(false));
  std::string weird = conflict("");
  // 14 is the length of `"state":"open"`, so exactly that member is swapped and the rest of the
  // record stays the same.
  weird.replace(weird.find(R"("state":"open")"), 14, R"("state":"weird")");
  auto unknown_state = read_local_json<api::ConflictDto>(local_client::Reply{200, weird});
  ASSERT_TRUE(unknown_state.has_value()) << unknown_state.error().joined();
  EXPECT_EQ(unknown_state->state, "weird");
  // The record already has an empty `candidates`, so the second one is refused at its name, column
  // 197. The oversized `hlc_wall_ms` inside it is never reached and does not show in the error.
  EXPECT_EQ(read_as<api::ConflictListResponse>(
                R"({"conflicts":[)" +
                conflict(R"(,"candidates":[{"value":1,"hlc_wall_ms":9223372036854775808,"hlc_counter":0}])") +
                "]}"),
            bad + "duplicate field `candidates` at line 1 column 197");
}

TEST(ReplyRecords, VoiceRecords) {
  const std::string bad = "invalid response from local service: ";
  // A null expiry is accepted, but `kind` is required, and repeating it fails even with an equal
  // value.
  const std::vector<std::pair<std::string, std::string>> sessions = {
      {R"({"available":false,"kind":"unconfigured","expires_at":null})", "ok"},
      {R"({"available":false})", bad + "missing field `kind` at line 1 column 19"},
      {R"({"available":true,"kind":"realtime","kind":"realtime"})",
       bad + "duplicate field `kind` at line 1 column 42"},
  };
  for (const auto& [body, expected] : sessions)
    EXPECT_EQ(read_as<api::VoiceSessionStatus>(body), expected) << body;
  EXPECT_EQ(read_as<api::WakeAdapterStatus>(R"({"backend":"none","active":false,"frames_processed":-1})"),
            bad + "invalid value: integer `-1`, expected u64 at line 1 column 54");
  // The rate is unsigned 16-bit, so 70000 is past the limit of 65535. The platform is required in
  // both forms: by position its absence makes the array too short, by name it is a missing field.
  const std::vector<std::pair<std::string, std::string>> settings = {
      {R"([true,false,"kiv","default",100,null,"linux"])", "ok"},
      {R"([true,false,"kiv","default",100,null])",
       bad + "invalid length 6, expected struct VoiceSettings with 7 elements at line 1 column 37"},
      {R"({"listening_enabled":true,"muted":false,"wake_phrase":"kiv","voice":"v","speaking_rate":70000,"platform":"linux"})",
       bad + "invalid value: integer `70000`, expected u16 at line 1 column 93"},
      {R"({"listening_enabled":true,"muted":false,"wake_phrase":"kiv","voice":"v","speaking_rate":30})",
       bad + "missing field `platform` at line 1 column 91"},
  };
  for (const auto& [body, expected] : settings)
    EXPECT_EQ(read_as<api::VoiceSettings>(body), expected) << body;
  // The body is a bare array here. The speaker is a closed set, unlike the kind of a memory, so an
  // unknown one fails the whole list.
  EXPECT_EQ(read_as<std::vector<api::VoiceTranscript>>(
                R"([{"id":")" + kId + R"(","speaker":"system","text":"t","created_at":")" + kTime + R"("}])"),
            bad + "unknown variant `system`, expected `user` or `assistant` at line 1 column 64");
  // A state without data may be written as its name or as an object with that name and null. Names
  // are matched with their case, so `Muted` below is unknown.
  EXPECT_EQ(read_as<api::VoiceState>(R"({"muted":null})"), "ok");
  EXPECT_EQ(read_as<api::VoiceState>(R"("Muted")"),
            bad +
                "unknown variant `Muted`, expected one of `disabled`, `muted`, `listening`, `stopped`, "
                "`unavailable` at line 1 column 7");
}

}  // namespace
}  // namespace kiv::cli

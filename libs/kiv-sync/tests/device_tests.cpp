// Device and session records: the centre's replies as written and as devices read them, the
// request bodies as the centre reads them, and the credentials kept out of error texts.

#include <gtest/gtest.h>

#include <type_traits>

#include "kiv-sync/api_error.hpp"
#include "kiv-sync/control.hpp"
#include "kiv-sync/devices.hpp"
#include "testing/http_request.hpp"

namespace kiv::sync {
namespace {

// One id serves for devices, users and challenges alike, so a text below does not show by its id
// which record it came from.
constexpr std::string_view kId = "6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d";
constexpr std::string_view kFingerprint = "sha256:00112233445566778899aabbccddeeff";
// 2026-06-15T08:20:21Z, used for creation, expiry and server times alike.
const core::UtcTime kCreated{1'781'511'621, 0};

// Sets only what a device must have. The optional members stay empty, so the record shows what the
// writer does with each of them.
DeviceSummary minimal_device() {
  DeviceSummary d;
  d.id = *core::parse_uuid_text(kId);
  d.name = "laptop";
  d.platform = core::DevicePlatform::Linux;
  d.fingerprint = std::string(kFingerprint);
  d.status = core::DeviceStatus::Trusted;
  d.created_at = kCreated;
  return d;
}

// Adds each optional member to the minimal device, so the two differ in nothing else.
DeviceSummary full_device() {
  DeviceSummary d = minimal_device();
  // The keys go in as voice, agents and are expected back as agents, voice, since objects inside a
  // record are written with sorted keys.
  d.capabilities = *json::parse_value(R"({"voice":true,"agents":["opencode"]})");
  d.os_version = "6.8";
  d.app_version = "0.1.0";
  // 79 seconds after the creation time, hence 08:21:40, with microseconds that must come out as
  // `.123456`.
  d.last_seen_at = core::UtcTime{1'781'511'700, 123'456'000};
  return d;
}

// `capabilities` is written as null when empty, whereas `os_version`, `app_version` and
// `last_seen_at` disappear. A reader of these texts has to cope with both forms.
const std::string kMinimalDeviceText =
    R"({"id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","name":"laptop","platform":"linux",)"
    R"("fingerprint":"sha256:00112233445566778899aabbccddeeff","status":"trusted","capabilities":null,)"
    R"("created_at":"2026-06-15T08:20:21Z"})";
// The optional members stand between `capabilities` and `created_at`. The order is part of what is
// tested, as the texts are compared byte for byte.
const std::string kFullDeviceText =
    R"({"id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","name":"laptop","platform":"linux",)"
    R"("fingerprint":"sha256:00112233445566778899aabbccddeeff","status":"trusted",)"
    R"("capabilities":{"agents":["opencode"],"voice":true},"os_version":"6.8","app_version":"0.1.0",)"
    R"("last_seen_at":"2026-06-15T08:21:40.123456Z","created_at":"2026-06-15T08:20:21Z"})";
const std::string kUserText = R"({"id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","display_name":"Owner"})";

UserSummary user() {
  return {*core::parse_uuid_text(kId), "Owner"};
}

TEST(DeviceSummary, WrittenWithEmptyOptionalsLeftOut) {
  EXPECT_EQ(json::to_text(minimal_device()), kMinimalDeviceText);
  EXPECT_EQ(json::to_text(full_device()), kFullDeviceText);
  DeviceSummary millis = minimal_device();
  // 120 ms must be written `.120`, keeping the trailing zero.
  millis.created_at.nanos = 120'000'000;
  // `created_at` is the last member, so looking at the end of the text is enough.
  EXPECT_TRUE(json::to_text(millis).ends_with(R"("created_at":"2026-06-15T08:20:21.120Z"})"));
}

// A device reads a list and writes it on. Whatever accepted form the input takes, the output must
// be the one normal form, and the first fault refuses the whole list.
TEST(DeviceSummary, DevicesReadAndPassOn) {
  // The wrapper `{"devices":` adds 11 characters ahead of the input, which all expected columns
  // include: in `[5]` the 5 is at column 13.
  auto pass_on = [](std::string_view devices) {
    auto list =
        json::from_text<DeviceListResponse>(std::string(R"({"devices":)") + std::string(devices) + "}");
    return list ? json::to_text(*list) : "error: " + list.error().with_path();
  };
  // Each accepted variation in one record: an upper-case id, the object form of the enum, a time
  // with an offset, and no `capabilities`. It has no braces, so that a case can append members,
  // and it must come out as the minimal device.
  const std::string base =
      R"("id":"6F1C0B4E-2A52-4C4B-9A3E-0D6A1F2B3C4D","name":"laptop","platform":{"linux":null},)"
      R"("fingerprint":"sha256:00112233445566778899aabbccddeeff","status":"trusted","created_at":"2026-06-15T10:20:21+02:00")";
  // The first five members in array form, all required, without brackets so that a case can add
  // the rest.
  const std::string arr =
      R"("6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","laptop","linux","sha256:00112233445566778899aabbccddeeff","trusted")";
  struct Case {
    std::string devices;
    std::string expected;
  };
  // In array form the four optional members fill places 5 to 8 and `created_at` place 9, counted
  // from 0. Both the array with four nulls and the one that stops after five therefore report
  // length 9: missing optionals are passed over until the required `created_at` is not found. With
  // only three elements the reader stops at the required fingerprint and reports 3. A repeated
  // `status` is refused at its key, before its bad value is looked at; given once, that value is
  // the fault.
  const Case cases[] = {
      {"[{" + base + "}]", R"({"devices":[)" + kMinimalDeviceText + "]}"},
      {"[{" + base + R"(,"os_version":null,"last_seen_at":null,"capabilities":null,"more":{"x":1}}])",
       R"({"devices":[)" + kMinimalDeviceText + "]}"},
      {"[" + kFullDeviceText + "]", R"({"devices":[)" + kFullDeviceText + "]}"},
      {"[[" + arr + R"(,null,null,null,null,"2026-06-15T08:20:21Z"]])",
       R"({"devices":[)" + kMinimalDeviceText + "]}"},
      {"[]", R"({"devices":[]})"},
      {"null", "error: devices: invalid type: null, expected a sequence at line 1 column 15"},
      {"[[" + arr + ",null,null,null,null]]",
       "error: devices[0]: invalid length 9, expected struct DeviceSummary with 10 elements at line 1 column "
       "141"},
      {"[[" + arr + "]]",
       "error: devices[0]: invalid length 9, expected struct DeviceSummary with 10 elements at line 1 column "
       "121"},
      {R"([["6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","laptop","linux"]])",
       "error: devices[0]: invalid length 3, expected struct DeviceSummary with 10 elements at line 1 column "
       "69"},
      {"[{" + base + R"(,"status":"Revoked"})",
       "error: devices[0]: duplicate field `status` at line 1 column 223"},
      {R"([{"id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","name":"laptop","platform":"linux",)"
       R"("fingerprint":"f","status":"Revoked"}])",
       "error: devices[0].status: unknown variant `Revoked`, expected one of `pending`, `trusted`, `revoked` "
       "at line 1 "
       "column 128"},
      {"[{" + base.substr(0, base.find(R"(,"created_at")")) + "}]",
       "error: devices[0]: missing field `created_at` at line 1 column 174"},
      {"[5]",
       "error: devices[0]: invalid type: integer `5`, expected struct DeviceSummary at line 1 column 13"},
  };
  for (const auto& c : cases) EXPECT_EQ(pass_on(c.devices), c.expected) << c.devices;
}

// Pins the exact text of each reply, then checks that several read back to the same text. Larger
// replies are put together from the device and user texts above, so a change in those records
// shows here as well.
TEST(Replies, GoldenTexts) {
  const std::string device(kFullDeviceText);
  const std::string min_device(kMinimalDeviceText);
  EXPECT_EQ(json::to_text(UserSummary{user()}), kUserText);
  EXPECT_EQ(
      json::to_text(EnrollDeviceResponse{full_device(), user(), kCreated}),
      R"({"device":)" + device + R"(,"user":)" + kUserText + R"(,"server_time":"2026-06-15T08:20:21Z"})");
  EXPECT_EQ(
      json::to_text(ChallengeResponse{*core::parse_uuid_text(kId), std::string(43, 'A') + "=", kCreated}),
      R"({"challenge_id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","challenge":")" + std::string(43, 'A') +
          R"(=","expires_at":"2026-06-15T08:20:21Z"})");
  // The expected order is token, expiry, device, user; the array form of this reply depends on
  // that same order.
  EXPECT_EQ(json::to_text(SessionResponse{"tok", kCreated, minimal_device(), user()}),
            R"({"session_token":"tok","expires_at":"2026-06-15T08:20:21Z","device":)" + min_device +
                R"(,"user":)" + kUserText + "}");
  // A default logout reply already says true, so a handler need not set anything.
  EXPECT_EQ(json::to_text(LogoutResponse{}), R"({"ok":true})");
  // An empty list is written as `[]` and not left out, because the reader refuses a list that is
  // missing or null.
  EXPECT_EQ(json::to_text(DeviceListResponse{}), R"({"devices":[]})");
  EXPECT_EQ(json::to_text(DeviceListResponse{{full_device(), minimal_device()}}),
            R"({"devices":[)" + device + "," + min_device + "]}");
  // Revoking changes only the status: the expected text is the minimal device with one word of
  // seven letters put in place of another.
  DeviceSummary revoked = minimal_device();
  revoked.status = core::DeviceStatus::Revoked;
  EXPECT_EQ(json::to_text(RevokeDeviceResponse{revoked, 2}),
            R"({"device":)" +
                std::string(kMinimalDeviceText).replace(kMinimalDeviceText.find("trusted"), 7, "revoked") +
                R"(,"sessions_revoked":2})");
  EXPECT_EQ(json::to_text(ApiErrorBody{{"not_found", "not found: device"}}),
            R"({"error":{"code":"not_found","message":"not found: device"}})");

  // Every reply reads back to the same text.
  auto same = [](const auto& record) {
    using T = std::remove_cvref_t<decltype(record)>;
    const std::string text = json::to_text(record);
    auto back = json::from_text<T>(text);
    // A text that fails to read counts as false here, so the test reports it without touching a
    // missing value.
    return back ? json::to_text(*back) == text : false;
  };
  EXPECT_TRUE(same(EnrollDeviceResponse{full_device(), user(), kCreated}));
  EXPECT_TRUE(same(SessionResponse{"tok", kCreated, full_device(), user()}));
  EXPECT_TRUE(same(RevokeDeviceResponse{revoked, 0}));
  EXPECT_TRUE(same(LogoutResponse{}));
}

// Required members are refused by name when absent, even those that have a default in the struct.
TEST(Replies, DeviceReadersRequireEveryMember) {
  // The tag argument carries the record's type into the lambda, so one reader serves several
  // records without an object of any of them.
  auto read = [](auto tag, std::string_view text) {
    using T = typename decltype(tag)::type;
    auto r = json::from_text<T>(text);
    return r ? std::string("ok") : r.error().with_path();
  };
  using Session = std::type_identity<SessionResponse>;
  using Challenge = std::type_identity<ChallengeResponse>;
  using ErrorBody = std::type_identity<ApiErrorBody>;
  // The 72 columns are the whole text: a missing member is only certain at the closing brace.
  EXPECT_EQ(read(Challenge{}, R"({"challenge_id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","challenge":"x="})"),
            "missing field `expires_at` at line 1 column 72");
  EXPECT_EQ(read(Session{}, R"({"session_token":"t","expires_at":"2026-06-15T08:20:21Z","device":)" +
                                kMinimalDeviceText + "}"),
            "missing field `user` at line 1 column 278");
  // The default of true is not used when reading, so an empty object does not pass for a
  // successful logout.
  EXPECT_EQ(read(std::type_identity<LogoutResponse>{}, "{}"), "missing field `ok` at line 1 column 2");
  // The count is unsigned, and 64 bits wide as the message says.
  EXPECT_EQ(read(std::type_identity<RevokeDeviceResponse>{},
                 R"({"device":)" + kMinimalDeviceText + R"(,"sessions_revoked":-1})"),
            "sessions_revoked: invalid value: integer `-1`, expected u64 at line 1 column 243");
  // The centre's error body, in object and array form, extra members ignored.
  EXPECT_EQ(read(ErrorBody{},
                 R"({"error":{"code":"not_found","message":"device not found or already revoked"},"x":1})"),
            "ok");
  // The outer array is the body with its one member, and the inner array is the detail with code
  // and message.
  EXPECT_EQ(read(ErrorBody{}, R"([["not_found","gone"]])"), "ok");
  EXPECT_EQ(read(ErrorBody{}, "[]"),
            "invalid length 0, expected struct ApiErrorBody with 1 element at line 1 column 2");
  // The path names `error` because the outer record was sound and its detail was one element
  // short.
  EXPECT_EQ(read(ErrorBody{}, R"({"error":["x"]})"),
            "error: invalid length 1, expected struct ApiErrorDetail with 2 elements at line 1 column 14");
  EXPECT_EQ(read(ErrorBody{}, R"("oops")"),
            "invalid type: string \"oops\", expected struct ApiErrorBody at line 1 column 6");
  // An answer that is not JSON, such as a page of HTML, fails at its first character. A device
  // thus gets an ordinary read error for it.
  EXPECT_EQ(read(ErrorBody{}, "<html></html>"), "expected value at line 1 column 1");
}

// Runs a body through the centre's reader and keeps only the outcome. The values read are not
// compared, so an "ok" means the form was accepted and nothing more.
template <class T>
std::string centre_reads(std::string_view body) {
  auto r = kiv::testing::read_request_body<T>("application/json", body);
  return r ? std::string("ok") : std::to_string(r.error().status) + " " + r.error().body;
}

// The start of each 422 text; the 400 cases spell out their own, since they speak of parsing and
// not of the target type.
constexpr std::string_view kBadData = "422 Failed to deserialize the JSON body into the target type: ";

// The reader judges form alone: a public key of "k" reads as well as one of 44 characters, so a
// check of the key itself has to happen after reading.
TEST(RequestBodies, CentreReads) {
  const std::string key(44, 'A');
  // Left open without its closing brace, so that a case can add one more member or simply close
  // it.
  const std::string enroll = R"({"name":"laptop","platform":"linux","public_key":")" + key + R"(")";
  struct Case {
    std::string result;
    std::string expected;
  };
  // The readers run while this table is built. An array of three elements reads because the
  // remaining members are optional, yet a seventh element is trailing text. A number as `platform`
  // is a 400 and as `os_version` a 422, the same split between enums and strings as for a stop
  // request. For the bad UUID, 36 is the place of the letter within the id, while column 51 is the
  // closing quote in the body: 13 characters of opening and 38 of quoted id.
  const Case cases[] = {
      {centre_reads<EnrollDeviceRequest>(enroll + "}"), "ok"},
      {centre_reads<EnrollDeviceRequest>(enroll + R"(,"os_version":null})"), "ok"},
      {centre_reads<EnrollDeviceRequest>(enroll + R"(,"unknown":[1,{"a":null}]})"), "ok"},
      {centre_reads<EnrollDeviceRequest>(enroll + R"(,"capabilities":{"b":1}})"), "ok"},
      {centre_reads<EnrollDeviceRequest>(R"(["laptop","windows",")" + key + R"("])"), "ok"},
      {centre_reads<EnrollDeviceRequest>(R"({"name":"laptop","platform":{"server":null},"public_key":"k"})"),
       "ok"},
      {centre_reads<EnrollDeviceRequest>(R"({"name":"laptop","public_key":"k"})"),
       std::string(kBadData) + "missing field `platform` at line 1 column 34"},
      {centre_reads<EnrollDeviceRequest>(R"({"name":"laptop","platform":"Linux","public_key":"k"})"),
       std::string(kBadData) + "platform: unknown variant `Linux`, expected one of `windows`, `linux`, "
                               "`android`, `server`, `unknown` at "
                               "line 1 column 35"},
      {centre_reads<EnrollDeviceRequest>(R"({"name":"laptop","platform":7,"public_key":"k"})"),
       "400 Failed to parse the request body as JSON: platform: expected value at line 1 column 29"},
      {centre_reads<EnrollDeviceRequest>(R"({"name":"a","name":"b"})"),
       std::string(kBadData) + "duplicate field `name` at line 1 column 18"},
      {centre_reads<EnrollDeviceRequest>(
           R"({"name":"laptop","platform":"linux","public_key":"k","os_version":5})"),
       std::string(kBadData) +
           "os_version: invalid type: integer `5`, expected a string at line 1 column 67"},
      {centre_reads<EnrollDeviceRequest>(R"(["laptop","linux"])"),
       std::string(kBadData) +
           "invalid length 2, expected struct EnrollDeviceRequest with 6 elements at line 1 column 18"},
      {centre_reads<EnrollDeviceRequest>(R"(["laptop","linux","k",null,null,null,1])"),
       "400 Failed to parse the request body as JSON: trailing characters at line 1 column 38"},
      {centre_reads<EnrollDeviceRequest>(""),
       "400 Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {centre_reads<ChallengeRequest>(R"({"device_id":"6F1C0B4E-2A52-4C4B-9A3E-0D6A1F2B3C4D"})"), "ok"},
      {centre_reads<ChallengeRequest>(R"({"device_id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4g"})"),
       std::string(kBadData) +
           "device_id: UUID parsing failed: invalid character: found `g` at 36 at line 1 column 51"},
      {centre_reads<ChallengeRequest>(R"({"device_id":null})"),
       std::string(kBadData) +
           "device_id: invalid type: null, expected a formatted UUID string at line 1 column 17"},
      {centre_reads<ChallengeRequest>("[]"),
       std::string(kBadData) +
           "invalid length 0, expected struct ChallengeRequest with 1 element at line 1 column 2"},
      {centre_reads<VerifyRequest>(R"(["6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","sig"])"), "ok"},
      {centre_reads<VerifyRequest>(R"({"challenge_id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d"})"),
       std::string(kBadData) + "missing field `signature` at line 1 column 55"},
      {centre_reads<VerifyRequest>(R"(["6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d"])"),
       std::string(kBadData) +
           "invalid length 1, expected struct VerifyRequest with 2 elements at line 1 column 40"},
  };
  // No body is printed with a failure, as the table keeps only results; the expected text has to
  // identify the case.
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected);
}

// The other side of the requests above: what a device sends. Members follow the declared order,
// and only objects inside them are sorted.
TEST(RequestBodies, DevicesWrite) {
  // The null pointer gives empty capabilities, which are written as null, while the two absent
  // versions are left out. The centre accepts both forms.
  EnrollDeviceRequest minimal{"laptop", core::DevicePlatform::Windows, "KEY=", std::nullopt, std::nullopt,
                              nullptr};
  EXPECT_EQ(json::to_text(minimal),
            R"({"name":"laptop","platform":"windows","public_key":"KEY=","capabilities":null})");
  // Versions come between the key and the capabilities, and `{"b":1,"a":2}` leaves with its keys
  // sorted.
  EnrollDeviceRequest full{"laptop", core::DevicePlatform::Linux,           "KEY=", "6.8",
                           "0.1.0",  *json::parse_value(R"({"b":1,"a":2})")};
  EXPECT_EQ(json::to_text(full),
            R"({"name":"laptop","platform":"linux","public_key":"KEY=","os_version":"6.8",)"
            R"("app_version":"0.1.0","capabilities":{"a":2,"b":1}})");
  EXPECT_EQ(json::to_text(ChallengeRequest{*core::parse_uuid_text(kId)}),
            R"({"device_id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d"})");
  EXPECT_EQ(json::to_text(VerifyRequest{*core::parse_uuid_text(kId), "SIG=="}),
            R"({"challenge_id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","signature":"SIG=="})");
}

// The session token and the voice credential are plain string members: any string reads, so no
// refusal of these readers ever quotes them, whatever else is wrong with the reply.
TEST(Credentials, NeverInReaderErrors) {
  const std::string token = "Zm9vYmFyU2VjcmV0VG9rZW5WYWx1ZUFCQ0RFRkdISUpL";  // 43 characters
  // The token as a ready member, to be placed first in each object so that it has been read by the
  // time the fault turns up.
  const std::string t = R"("session_token":")" + token + R"(")";
  // Each body holds a sound token and one fault or more elsewhere: members missing, a time that is
  // no time, wrong types, the token given twice, arrays cut short. In the last one `substr(1)`
  // takes off the user's opening brace, so its `id` and `display_name` become unknown members of
  // the session, its closing brace ends the whole reply, and what is missing is `user`.
  const std::string bodies[] = {
      "{" + t + "}",
      "{" + t + R"(,"expires_at":"soon"})",
      "{" + t + R"(,"expires_at":"2026-06-15T08:20:21Z","device":{},"user":{}})",
      "{" + t + R"(,"expires_at":"2026-06-15T08:20:21Z","device":5,"user":"x"})",
      "{" + t + "," + t + "}",
      "{" + t + R"(,"device":)" + kMinimalDeviceText + R"(,"user":{"id":"bad"}})",
      "[\"" + token + R"(","2026-06-15T08:20:21Z"])",
      "[\"" + token + R"(","2026-06-15T08:20:21Z",)" + kMinimalDeviceText + R"(,{"id":1}])",
      "[\"" + token + "\"",
      "{" + t + R"(,"expires_at":"2026-06-15T08:20:21Z","device":)" + kMinimalDeviceText + "," +
          kUserText.substr(1),
  };
  for (const auto& body : bodies) {
    auto r = json::from_text<SessionResponse>(body);
    // Each body must fail, or there would be no error text to search and the case would prove
    // nothing.
    ASSERT_FALSE(r) << body;
    // Searches the full text with its path, which holds at least as much as the bare message. The
    // same text is printed on failure.
    EXPECT_EQ(r.error().with_path().find(token), std::string::npos) << r.error().with_path();
  }
  // Valid apart from the token's own kind: nothing of value to leak, and the token member named only.
  auto wrong_kind = json::from_text<SessionResponse>(R"({"session_token":12})");
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error().with_path(),
            "session_token: invalid type: integer `12`, expected a string at line 1 column 19");

  const std::string g = R"("token":")" + token + R"(")";
  // The same for the voice grant. A wrong `kind` is quoted in its error, which must still leave
  // out the token read before it. The last array is complete, with one element too many, so the
  // refusal comes after the whole grant has been read.
  const std::string grants[] = {
      "{" + g + "}",
      "{" + g + R"(,"expires_at":"2026-06-15T08:20:21Z","kind":"Realtime"})",
      "{" + g + R"(,"expires_at":"tomorrow","kind":"realtime"})",
      "{" + g + "," + g + "}",
      "[\"" + token + R"(","2026-06-15T08:20:21Z"])",
      "[\"" + token + R"(","2026-06-15T08:20:21Z","realtime",1])",
  };
  // The grant has a reader of its own, so the outcome for sessions would not cover it.
  for (const auto& body : grants) {
    auto r = json::from_text<VoiceSessionGrant>(body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().with_path().find(token), std::string::npos) << r.error().with_path();
  }
}

}  // namespace
}  // namespace kiv::sync

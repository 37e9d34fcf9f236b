// The replies a device reads from the centre, through the reply rule: a 2xx body read as its record,
// any other status turned into an error. A reply that carries a credential never lets it into the error.
// The device first reads the body's bytes as UTF-8 with invalid sequences replaced: that text is valid
// UTF-8, equal to the bytes when they were valid, and unchanged when read so again.

#include <array>
#include <cstddef>
#include <cstdint>

#include "fuzz/check.hpp"
#include "kiv-api/centre_reply.hpp"
#include "kiv-core/text.hpp"
#include "kiv-sync/api_error.hpp"
#include "kiv-sync/bodies.hpp"
#include "kiv-sync/control.hpp"
#include "kiv-sync/devices.hpp"

namespace {

using namespace kiv;

constexpr std::array<std::uint16_t, 10> kRefusals{100, 199, 300, 400, 401, 404, 409, 500, 503, 599};

// Every string of a value, keys included.
void collect_strings(const json::Value& v, std::vector<std::string_view>& out) {
  if (v.is_string()) {
    out.push_back(v.get_ref<const std::string&>());
  } else if (v.is_object()) {
    for (const auto& [key, member] : v.get_ref<const json::Value::object_t&>()) {
      out.push_back(key);
      collect_strings(member, out);
    }
  } else if (v.is_array()) {
    for (const auto& e : v) collect_strings(e, out);
  }
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The credential of a body that holds one where its record keeps it: a string of eight bytes or more
// found once in the body and in no other string of it. Nothing when the body does not show one so.
std::optional<std::string> credential_of(std::string_view body, std::string_view key) {
  auto value = json::parse_value(body);
  if (!value || !value->is_object()) return std::nullopt;
  auto member = value->find(std::string(key));
  if (member == value->end() || !member->is_string()) return std::nullopt;
  const std::string secret = member->get<std::string>();
  if (secret.size() < 8 || occurrences(body, secret) != 1) return std::nullopt;
  std::vector<std::string_view> strings;
  collect_strings(*value, strings);
  for (auto s : strings) {
    if (s.find(secret) != std::string_view::npos && s != secret) return std::nullopt;
  }
  if (occurrences(json::to_text(*value), secret) != 1) return std::nullopt;
  return secret;
}

// UTF-8 by its code points: no overlong form, no surrogate, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kShortest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

void check_lossy(std::string_view body) {
  const std::string text = core::utf8_lossy(body);
  fuzz::check(valid_utf8(text), "utf8_lossy: the text is not valid UTF-8", body, text);
  if (valid_utf8(body)) fuzz::check(text == body, "utf8_lossy: valid text changed", body, text);
  fuzz::check(core::utf8_lossy(text) == text, "utf8_lossy: a second pass changed the text", text);
}

template <class T>
void check_reply(std::string_view body, std::string_view name, std::uint16_t refusal) {
  auto reply = api::read_centre_reply<T>(200, body);
  auto record = fuzz::read_and_check<T>(body, name);
  fuzz::check(reply.has_value() == record.has_value(),
              std::string(name) + ": the reply rule and from_text disagree", body);
  if (!reply) {
    const std::string text = reply.error().joined();
    if constexpr (api::carries_secret<T>) {
      const std::string_view key = std::is_same_v<T, sync::SessionResponse> ? "session_token" : "token";
      if (auto secret = credential_of(body, key); secret && text.find(*secret) != std::string::npos) {
        // A credential that spells words of the reader's own message ("valid ch" in "invalid
        // characters") shows there too when it is masked: only the credential itself is a leak.
        std::string masked(body);
        masked.replace(masked.find(*secret), secret->size(), std::string(secret->size(), '#'));
        auto again = api::read_centre_reply<T>(200, masked);
        const bool own_words = !again && again.error().joined().find(*secret) != std::string::npos;
        fuzz::check(own_words, std::string(name) + ": the credential reached the error", body, text);
      }
    } else {
      fuzz::check(reply.error().message() == "unexpected response body: " + std::string(body),
                  std::string(name) + ": an unreadable reply without its body", body, text);
    }
  }
  auto refused = api::read_centre_reply<T>(refusal, body);
  fuzz::check(!refused.has_value(), std::string(name) + ": a reply outside 2xx was taken", body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::as_text(data, size);
  const std::uint16_t refusal = kRefusals[size % kRefusals.size()];
  check_lossy(body);
  check_reply<sync::PullResponse>(body, "PullResponse", refusal);
  check_reply<sync::PushResponse>(body, "PushResponse", refusal);
  check_reply<sync::DeviceListResponse>(body, "DeviceListResponse", refusal);
  check_reply<sync::SessionResponse>(body, "SessionResponse", refusal);
  check_reply<sync::ChallengeResponse>(body, "ChallengeResponse", refusal);
  check_reply<sync::EnrollDeviceResponse>(body, "EnrollDeviceResponse", refusal);
  check_reply<sync::RevokeDeviceResponse>(body, "RevokeDeviceResponse", refusal);
  check_reply<sync::LogoutResponse>(body, "LogoutResponse", refusal);
  check_reply<sync::ControlStateResponse>(body, "ControlStateResponse", refusal);
  check_reply<sync::MetaResponse>(body, "MetaResponse", refusal);
  check_reply<sync::VoiceSessionGrant>(body, "VoiceSessionGrant", refusal);
  check_reply<sync::HealthResponse>(body, "HealthResponse", refusal);

  if (auto list = json::from_text<sync::DeviceListResponse>(body)) {
    const std::string local = api::device_list_reply(*list);
    auto again = json::from_text<sync::DeviceListResponse>(local);
    fuzz::check(again.has_value() && api::device_list_reply(*again) == local,
                "the local device list does not read back", local);
  }
  return 0;
}

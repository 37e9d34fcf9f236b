#include "kiv-api/agent.hpp"

#include <algorithm>

#include "kiv-core/text.hpp"

namespace kiv::api {

bool is_active(AgentTaskStatus status) {
  return status == AgentTaskStatus::Queued || status == AgentTaskStatus::Running;
}

std::string serialize_task_state(const AgentTaskState& state) { return json::to_text(state); }

std::expected<AgentTaskState, json::ReadError> deserialize_saved_task_state(std::string_view text) {
  return json::from_text<AgentTaskState>(text);
}

std::string_view event_type(const AgentEvent& event) {
  return std::visit(
      [](const auto& e) { return json::Codec<AgentEvent>::tag_of<std::remove_cvref_t<decltype(e)>>(); },
      static_cast<const AgentEvent::variant&>(event));
}

const std::string& event_task_id(const AgentEvent& event) {
  return std::visit([](const auto& e) -> const std::string& { return e.task_id; },
                    static_cast<const AgentEvent::variant&>(event));
}

const core::UtcTime& event_at(const AgentEvent& event) {
  return std::visit([](const auto& e) -> const core::UtcTime& { return e.at; },
                    static_cast<const AgentEvent::variant&>(event));
}

std::string serialize_event(const AgentEvent& event) { return json::to_text(event); }

std::expected<AgentEvent, json::ReadError> deserialize_stored_event(std::string_view text) {
  return json::from_text<AgentEvent>(text);
}

std::optional<AgentRuntime> parse_runtime_setting(std::string_view text) {
  std::string word(core::trim_white_space(text));
  std::transform(word.begin(), word.end(), word.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (word == "host" || word == "local" || word == "process") return AgentRuntime::Local;
  if (word == "docker" || word == "container") return AgentRuntime::Docker;
  return std::nullopt;
}

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string wide = path.u8string();
  std::string native(wide.begin(), wide.end());
#else
  const std::string& native = path.native();
#endif
  if (!is_utf8(native)) return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  return native;
}

}  // namespace kiv::api

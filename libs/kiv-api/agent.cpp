#include "kiv-api/agent.hpp"

#include "kiv-core/text.hpp"

namespace kiv::api {

bool is_active(AgentTaskStatus status) {
  return status == AgentTaskStatus::Queued || status == AgentTaskStatus::Running;
}

std::string_view event_type(const AgentEvent& event) {
  // The tag is looked up by the alternative's type in the AgentEvent codec, so no second list of
  // names has to be kept in step.
  return std::visit(
      [](const auto& e) { return json::Codec<AgentEvent>::tag_of<std::remove_cvref_t<decltype(e)>>(); },
      static_cast<const AgentEvent::variant&>(event));
}

const std::string& event_task_id(const AgentEvent& event) {
  // The explicit return type is needed: a deduced one would copy the string and leave the function
  // returning a dangling reference.
  return std::visit([](const auto& e) -> const std::string& { return e.task_id; },
                    static_cast<const AgentEvent::variant&>(event));
}

const core::UtcTime& event_at(const AgentEvent& event) {
  return std::visit([](const auto& e) -> const core::UtcTime& { return e.at; },
                    static_cast<const AgentEvent::variant&>(event));
}

std::optional<AgentRuntime> parse_runtime_setting(std::string_view text) {
  // " Docker " becomes "docker" and gives Docker.
  const std::string word = core::ascii_lower(core::trim_white_space(text));
  if (word == "host" || word == "local" || word == "process") return AgentRuntime::Local;
  if (word == "docker" || word == "container") return AgentRuntime::Docker;
  return std::nullopt;
}

std::expected<std::string, std::string> path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string wide = path.u8string();
  std::string native(wide.begin(), wide.end());
#else
  const std::string& native = path.native();
#endif
  // POSIX paths may hold arbitrary bytes, but reply text must be UTF-8.
  if (!core::is_utf8(native)) return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  return native;
}

}  // namespace kiv::api

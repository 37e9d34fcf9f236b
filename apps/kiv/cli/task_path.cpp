#include "cli/agent_commands.hpp"
#include "http/query.hpp"

namespace kiv::cli {

std::string task_path(std::string_view task_id, std::string_view suffix) {
  std::string segment;
  if (task_id == ".") {
    segment = "%2E";
  } else if (task_id == "..") {
    segment = "%2E%2E";
  } else {
    segment = http::percent_encode(task_id);
  }
  return "/v1/agents/tasks/" + segment + std::string(suffix);
}

}  // namespace kiv::cli

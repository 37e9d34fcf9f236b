#include "cli/commands.hpp"
#include "http/query.hpp"

namespace kiv::cli {

std::string task_path(std::string_view task_id, std::string_view suffix) {
  // Percent-encoding leaves dots as they are, and a bare "." or ".." segment would be resolved
  // away as a path step.
  const std::string segment = task_id == "."    ? "%2E"
                              : task_id == ".." ? "%2E%2E"
                                                : http::percent_encode(task_id);
  return "/v1/agents/tasks/" + segment + std::string(suffix);
}

}  // namespace kiv::cli

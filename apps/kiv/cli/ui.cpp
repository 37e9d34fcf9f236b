// kiv ui: the dashboard's shared UI state read, or steered by control phrases the local service parses.

#include "kiv-api/ui.hpp"

#include <variant>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/ui_text.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Status> cmd_ui(const UiCommand& command) {
  auto client = local_service_client();
  if (!client) co_return core::fail(std::move(client.error()));
  if (std::holds_alternative<ui::Status>(command)) {
    auto state = co_await local_json<api::UiState>(*client, "GET", "/v1/ui");
    if (!state) co_return core::fail(std::move(state.error()));
    write_out(ui_status_panel(*state));
    co_return core::Status{};
  }
  api::ControlRequest body;
  body.text = ui_phrase(command);
  auto result =
      co_await local_json<api::ControlResult>(*client, "POST", "/v1/ui/command", json::to_text(body));
  if (!result) co_return core::fail(std::move(result.error()));
  write_out(ui_result_panel(*result));
  if (!result->success) co_return core::fail(core::Error(result->message));
  co_return core::Status{};
}

boost::asio::awaitable<core::Status> run_command(const Ui& command, const Cli&) {
  return cmd_ui(command.command);
}

}  // namespace kiv::cli

// kiv ui: the dashboard's shared UI state read, or steered by control phrases the local service parses.

#include "kiv-api/ui.hpp"

#include <variant>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/ui_text.hpp"

namespace kiv::cli {

// The state read, or one control phrase posted; fails with the service's message when it reports the
// action as not applied, after the panel.
boost::asio::awaitable<core::Status> run_command(const Ui& ui, const Cli&) {
  const UiCommand& command = ui.command;
  if (std::holds_alternative<ui::Status>(command)) {
    co_return co_await print_local<api::UiState>("GET", "/v1/ui", ui_status_panel);
  }
  api::ControlRequest body;
  body.text = ui_phrase(command);
  auto result = co_await local_call<api::ControlResult>("POST", "/v1/ui/command", json::to_text(body));
  if (!result) co_return core::fail(std::move(result.error()));
  write_out(ui_result_panel(*result));
  if (!result->success) co_return core::fail(core::Error(result->message));
  co_return core::Status{};
}

}  // namespace kiv::cli

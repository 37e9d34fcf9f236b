// GET /v1/ui, POST /v1/ui/state and POST /v1/ui/command: the shared UI state and control phrases.

#include "kiv-control/parser.hpp"
#include "local/loops/ui_command.hpp"
#include "local/routes/handlers.hpp"

namespace kiv::local {

Answer show_ui_state(LocalState state) {
  co_return json_reply(state.ui_state());
}

Answer change_ui_state(LocalState state, api::UiStatePatch body) {
  if (api::is_empty(body)) co_return LocalApiError::bad_request("empty UI state patch").into_response();
  co_return json_reply(state.apply_ui_patch(body));
}

Answer carry_out_ui_command(LocalState state, api::ControlRequest body) {
  auto intent = control::parse_control_command(body.text);
  if (!intent) co_return LocalApiError::bad_request(std::move(intent.error())).into_response();
  co_return respond(co_await run_ui_command(std::move(state), std::move(*intent)));
}

}  // namespace kiv::local

/*
 * Parses the body before weighing the status, so an HTML page sent with 400 yields false at once.
 */
#include "centre_client/push_result.hpp"

#include "kiv-sync/api_error.hpp"
#include "kiv-sync/protocol.hpp"

namespace kiv::centre_client {

bool refuses_content(std::uint16_t status, std::string_view body) {
  auto error = json::from_text<sync::ApiErrorBody>(body);
  if (!error) return false;
  return sync::refuses_content(status, error->error.code);
}

}  // namespace kiv::centre_client

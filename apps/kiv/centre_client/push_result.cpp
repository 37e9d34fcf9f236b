#include "centre_client/push_result.hpp"

#include "kiv-sync/api_error.hpp"

namespace kiv::centre_client {

bool refuses_content(std::uint16_t status, std::string_view body) {
  auto error = json::from_text<sync::ApiErrorBody>(body);
  if (!error) return false;
  return (status == 400 && error->error.code == "invalid_input") ||
         (status == 413 && error->error.code == "payload_too_large");
}

}  // namespace kiv::centre_client

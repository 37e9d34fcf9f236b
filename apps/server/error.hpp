#pragma once
// The one error answer of every centre route: an HTTP status, a snake_case code and a message, written
// as {"error":{"code":...,"message":...}}. Failures on the server's side are logged in full under the
// target "kiv-server::error" and answered with a fixed message.

#include <cstdint>
#include <string>

#include "http/response.hpp"
#include "kiv-core/error.hpp"
#include "kiv-store/error.hpp"

namespace kiv::server {

inline constexpr const char* kErrorLogTarget = "kiv-server::error";

struct CentreApiError {
  std::uint16_t status = 500;
  std::string code;
  std::string message;

  // The status and code of the kind (sync::error_answer) with the message as given, without kind words.
  static CentreApiError make(core::Kind kind, std::string message);
  // Status and code by kind; the message is the error's display text for InvalidInput to RateLimited,
  // and "internal error" (after logging the display text) for Unavailable, Storage and Internal.
  static CentreApiError from_error_kind(const core::ErrorKind& error);
  // An error chain: its kind through from_error_kind, Internal with the whole chain when it has none.
  static CentreApiError from_error(const core::Error& error);
  // Logged as "storage failure" and answered 500 "internal_error" "storage failure" (never 409, not
  // even a unique-key violation).
  static CentreApiError from_store_error(const store::StoreError& error);

  // status, "application/json", the error body.
  http::Response into_response() const;
};

}  // namespace kiv::server

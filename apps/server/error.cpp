#include "server/error.hpp"

#include "json/api.hpp"
#include "kiv-sync/api_error.hpp"
#include "log/log.hpp"

namespace kiv::server {

namespace {

// The status and code of a kind.
struct KindAnswer {
  std::uint16_t status;
  const char* code;
};

KindAnswer kind_answer(core::Kind kind) {
  switch (kind) {
    case core::Kind::InvalidInput:
      return {400, "invalid_input"};
    case core::Kind::NotFound:
      return {404, "not_found"};
    case core::Kind::Unauthorized:
      return {401, "unauthorized"};
    case core::Kind::Forbidden:
      return {403, "forbidden"};
    case core::Kind::Conflict:
      return {409, "conflict"};
    case core::Kind::PayloadTooLarge:
      return {413, "payload_too_large"};
    case core::Kind::RateLimited:
      return {429, "rate_limited"};
    case core::Kind::Unavailable:
      return {503, "unavailable"};
    case core::Kind::Storage:
      return {500, "storage_error"};
    case core::Kind::Internal:
      return {500, "internal_error"};
  }
  return {500, "internal_error"};
}

}  // namespace

CentreApiError CentreApiError::make(std::uint16_t status, std::string code, std::string message) {
  return CentreApiError{status, std::move(code), std::move(message)};
}

CentreApiError CentreApiError::from_error_kind(const core::ErrorKind& error) {
  auto answer = kind_answer(error.kind);
  switch (error.kind) {
    case core::Kind::Unavailable:
    case core::Kind::Storage:
    case core::Kind::Internal:
      kiv::log::get(kErrorLogTarget)->error("internal error error={}", error.display());
      return CentreApiError{answer.status, answer.code, "internal error"};
    default:
      return CentreApiError{answer.status, answer.code, error.display()};
  }
}

CentreApiError CentreApiError::from_error(const core::Error& error) {
  if (error.kind()) return from_error_kind(*error.kind());
  return from_error_kind(core::ErrorKind::internal(error.joined()));
}

CentreApiError CentreApiError::from_store_error(const store::StoreError& error) {
  kiv::log::get(kErrorLogTarget)->error("storage failure error={}", error.text());
  return CentreApiError{500, "internal_error", "storage failure"};
}

http::Response CentreApiError::into_response() const {
  return http::Response::json(json::to_text(sync::ApiErrorBody{sync::ApiErrorDetail{code, message}}), status);
}

}  // namespace kiv::server

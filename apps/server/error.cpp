#include "server/error.hpp"

#include "json/api.hpp"
#include "kiv-sync/api_error.hpp"
#include "log/log.hpp"

namespace kiv::server {

namespace {

// The status and code of each kind, in the order of core::Kind.
struct KindAnswer {
  std::uint16_t status;
  const char* code;
};
constexpr KindAnswer kKindAnswers[] = {
    {400, "invalid_input"}, {404, "not_found"},         {401, "unauthorized"}, {403, "forbidden"},
    {409, "conflict"},      {413, "payload_too_large"}, {429, "rate_limited"}, {503, "unavailable"},
    {500, "storage_error"}, {500, "internal_error"},
};
static_assert(std::size(kKindAnswers) == static_cast<std::size_t>(core::Kind::Internal) + 1);

}  // namespace

CentreApiError CentreApiError::make(std::uint16_t status, std::string code, std::string message) {
  return CentreApiError{status, std::move(code), std::move(message)};
}

CentreApiError CentreApiError::from_error_kind(const core::ErrorKind& error) {
  const auto& answer = kKindAnswers[static_cast<std::size_t>(error.kind)];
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

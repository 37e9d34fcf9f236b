#include "local/base/error.hpp"

#include "kiv-api/status.hpp"

namespace kiv::local {

namespace {

// The status of each kind, in the order of core::Kind, and whether its message keeps the kind's words.
struct KindAnswer {
  std::uint16_t status;
  bool kind_words;
};
constexpr KindAnswer kKindAnswers[] = {
    {400, true}, {404, false}, {401, true}, {403, true}, {409, false},
    {413, true}, {429, true},  {503, true}, {500, true}, {500, true},
};
static_assert(std::size(kKindAnswers) == static_cast<std::size_t>(core::Kind::Internal) + 1);

}  // namespace

LocalApiError LocalApiError::bad_request(std::string message) {
  return {std::move(message), 400};
}

LocalApiError LocalApiError::from_error(const core::Error& error) {
  const auto& kind = error.kind();
  if (!kind) return {error.joined(), 500};
  const auto& answer = kKindAnswers[static_cast<std::size_t>(kind->kind)];
  if (answer.kind_words) return {error.joined(), answer.status};
  // The root of the chain, the kind's display text, written as its message alone.
  std::string message;
  const auto& chain = error.chain();
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) message += chain[i] + ": ";
  message += kind->message;
  return {std::move(message), answer.status};
}

http::Response LocalApiError::into_response() const {
  return http::Response::json(json::to_text(api::LocalErrorBody{message}), status);
}

}  // namespace kiv::local

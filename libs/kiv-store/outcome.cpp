/*
 * Turns a Failure into text, a message chain or a refusal by testing its alternatives in turn: the
 * store error, then the refusal, with NoSession as what remains.
 */
#include "kiv-store/outcome.hpp"

namespace kiv::store {

std::string Failure::text() const {
  if (const auto* e = store_error()) return e->text();
  if (const auto* k = refusal()) return k->display();
  return "no live session";
}

core::Error Failure::to_error() const {
  if (const auto* e = store_error()) return e->to_error();
  if (const auto* k = refusal()) return core::Error(*k);
  // Only NoSession gets this far, so the chain holds just its fixed text.
  return core::Error(text());
}

Failure as_refusal(Failure failure) {
  if (const auto* e = failure.store_error()) return map_store_error(*e);
  return failure;
}

Failure as_event_refusal(Failure failure) {
  if (const auto* e = failure.store_error(); e && !e->is_database_fault()) return event_refusal(*e);
  return failure;
}

}  // namespace kiv::store

#include "kiv-store/outcome.hpp"

namespace kiv::store {

std::string Failure::text() const {
  if (const auto* e = store_error()) return e->text();
  if (const auto* k = refusal()) return k->display();
  return "no live session";
}

}  // namespace kiv::store

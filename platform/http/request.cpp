/*
 * Looks up path parameters and cuts a request target into path and query, returning views into the
 * caller's text that last only as long as it does.
 */
#include "http/request.hpp"

namespace kiv::http {

std::string_view Request::param(std::string_view name) const {
  for (const auto& p : params) {
    if (p.name == name) return p.value;
  }
  return {};
}

std::string_view target_path(std::string_view target) {
  auto path = target.substr(0, target.find('?'));
  for (std::string_view scheme : {"http://", "https://"}) {
    if (path.size() >= scheme.size() && iequals(path.substr(0, scheme.size()), scheme)) {
      auto rest = path.substr(scheme.size());
      auto slash = rest.find('/');
      return slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
  }
  return path;
}

std::string_view target_query(std::string_view target) {
  auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

}  // namespace kiv::http

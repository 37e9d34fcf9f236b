/*
 * Builds ready-made answers for handlers; json() starts from text() and sets its own content type
 * afterwards, so that step must follow the call.
 */
#include "http/response.hpp"

namespace kiv::http {

Response Response::json(std::string body, unsigned status) {
  Response r = text(std::move(body), status);
  r.headers.set("Content-Type", std::string(kJsonContentType));
  return r;
}

Response Response::text(std::string body, unsigned status) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", std::string(kTextContentType));
  r.body = std::move(body);
  return r;
}

Response Response::empty(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

}  // namespace kiv::http

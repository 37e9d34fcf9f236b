/*
 * Holds the parts of input reading that do not depend on the record type, so the header's
 * templates can share them.
 */
#include "local/routes/inputs.hpp"

#include "http/body.hpp"

namespace kiv::local {

boost::asio::awaitable<std::expected<void, http::Response>> buffer_json_body(http::Request& req) {
  co_return co_await http::read_json_body(req);
}

http::Response refusal_response(const http::Refusal& refusal) {
  return http::Response::text(refusal.text, refusal.status);
}

}  // namespace kiv::local

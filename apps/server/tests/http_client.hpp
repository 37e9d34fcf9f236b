#pragma once
// A blocking HTTP/1.1 client for the tests: one request per connection, the reply read to its end.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::server::test {

struct Reply {
  unsigned status = 0;  // 0 when no reply came
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string header(std::string_view name) const;
};

Reply request(std::uint16_t port, std::string_view method, std::string_view target,
              std::vector<std::pair<std::string, std::string>> headers = {});

}  // namespace kiv::server::test

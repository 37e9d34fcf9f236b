// local_service_endpoint() of the command line, run once: prints the SHA-256 of the token it found
// (never the token) and its base URL.

#include <cstdio>

#include "cli/local_client.hpp"
#include "kiv-core/sha256.hpp"

int main() {
  auto endpoint = kiv::cli::local_service_endpoint();
  if (!endpoint) {
    std::fprintf(stderr, "%s\n", endpoint.error().joined().c_str());
    return 1;
  }
  std::printf("%s %s\n", kiv::core::sha256_hex(endpoint->token).c_str(), endpoint->base.c_str());
  return 0;
}

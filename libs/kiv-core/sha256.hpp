#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct crypto_hash_sha256_state;

namespace kiv::core {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
std::string to_hex(const std::uint8_t* data, std::size_t size);

// The same hash taken in pieces: update() with each piece in order, then finish_hex() once; the digest
// is that of all pieces joined.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();

  void update(std::string_view piece);
  std::string finish_hex();  // 64 lower-case hexadecimal digits

 private:
  struct Free {
    void operator()(crypto_hash_sha256_state* state) const;
  };
  std::unique_ptr<crypto_hash_sha256_state, Free> state_;
};

}  // namespace kiv::core

#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::core {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
std::string to_hex(const std::uint8_t* data, std::size_t size);

}  // namespace kiv::core

#pragma once
// Comparing a presented secret (a token, a password) with the expected one.

#include <string_view>

namespace kiv::http {

// Equality whose running time depends only on the length of `presented`: neither the content nor the
// length of `expected` shows in it.
bool secrets_equal(std::string_view presented, std::string_view expected);

}  // namespace kiv::http

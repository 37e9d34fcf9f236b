#pragma once
// Comparing a presented secret (a token, a password) with the expected one.

#include <string_view>

namespace kiv::http {

// Equality of the two secrets' SHA-256 digests, compared in constant time: neither secret's content
// shows in the running time, only the lengths that are hashed.
bool secrets_equal(std::string_view presented, std::string_view expected);

}  // namespace kiv::http

#pragma once
// The generic JSON value. Objects keep each key once (the last occurrence wins) in ascending byte
// order of their keys; integers that fit 64 bits are held exactly, other numbers as doubles.

#include <nlohmann/json.hpp>

namespace kiv::json {

using Value = nlohmann::json;

// Deep equality as the merge and the tests need it: numbers compare by kind and value
// (an integer is not equal to a float), everything else structurally.
bool deep_equal(const Value& a, const Value& b);

}  // namespace kiv::json

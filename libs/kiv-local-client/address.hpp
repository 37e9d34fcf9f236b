#pragma once
// Where kiv-service listens unless told otherwise, and so where its clients look for it.

#include <string_view>

namespace kiv::local_client {

inline constexpr std::string_view kDefaultUrl = "http://127.0.0.1:17380";
inline constexpr std::string_view kDefaultBind = kDefaultUrl.substr(kDefaultUrl.find("//") + 2);

}  // namespace kiv::local_client

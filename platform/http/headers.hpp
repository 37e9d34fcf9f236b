#pragma once
// Header fields of a request or a reply, in order, with names compared without regard to ASCII case.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::http {

struct Header {
  std::string name;
  std::string value;
};

struct Headers {
  std::vector<Header> fields;

  // Value of the first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  bool contains(std::string_view name) const;

  void add(std::string name, std::string value);
  // Replaces every field of that name with one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);
};

// Whether a text can be sent as a header value: any byte but the control bytes other than tab, and DEL.
bool is_field_value(std::string_view text);

// ASCII case-insensitive comparison, as header names and tokens are compared.
bool iequals(std::string_view a, std::string_view b);

// True when the comma-separated list `value` holds `token` (case ignored), as in "Connection: keep-alive,
// Upgrade".
bool has_token(std::string_view value, std::string_view token);

}  // namespace kiv::http

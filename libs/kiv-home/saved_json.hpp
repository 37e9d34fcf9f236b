#pragma once
// The JSON form of the saved device files: indented objects with members in their record order, and
// reader messages that never quote a secret back.

#include <initializer_list>
#include <string>
#include <string_view>

#include "json/api.hpp"
#include "json/writer.hpp"

namespace kiv::home {

// "{" alone on the first line, one member per line indented by two blanks, "}" alone on the last
// line, no newline after it.
template <class T>
std::string saved_text(const T& record) {
  return json::indent_compact_text(json::to_text(record));
}

// The reader's message with its position, for the cause of a file's error. A value that the message
// quotes from the top level or from a member named in `secret_keys` is replaced by "a hidden value".
std::string reader_reason(const json::ReadError& error, std::initializer_list<std::string_view> secret_keys);

}  // namespace kiv::home

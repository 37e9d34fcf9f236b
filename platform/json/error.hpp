#pragma once
// What a JSON reader reports when a text or value does not read.

#include <cstddef>
#include <string>

namespace kiv::json {

struct ReadError {
  enum class Category {
    Syntax,  // not well-formed JSON (includes early end, trailing characters, nesting too deep)
    Data,    // well-formed, but does not fit the record
  };

  Category category = Category::Data;
  std::string message;     // the reader's message, without position or path
  std::size_t line = 0;    // 1-based; 0 when the error carries no position
  std::size_t column = 0;  // bytes on that line up to where reading stopped
  std::string path;        // member path such as "events[3].op"; empty at the top level

  bool has_position() const { return line != 0; }
  // The message, followed by " at line {} column {}" when it carries a position.
  std::string text() const;
  // "{path}: {text}" when there is a path, else text().
  std::string with_path() const;
};

// Thrown inside the readers and caught at their entry points; never escapes the public API.
struct ReadFailure {
  ReadError error;
};

}  // namespace kiv::json

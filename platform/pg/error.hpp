#pragma once
// Errors of the PostgreSQL layer, as values.

#include <expected>
#include <string>
#include <vector>

namespace kiv::pg {

struct Error {
  std::string message;              // outermost message
  std::string sqlstate;             // the server's five-character code, when it reported one
  std::vector<std::string> causes;  // the messages underneath, outermost first

  // Adds an outer message; the present one becomes the first cause. The SQLSTATE stays.
  Error& context(std::string outer) &;
  Error&& context(std::string outer) &&;

  // Messages joined by ": ", outermost first.
  std::string joined() const;
  // Unique-key violation (SQLSTATE 23505).
  bool is_unique_violation() const { return sqlstate == "23505"; }

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Turns the exception being handled into an Error; call only inside a catch block.
// libpqxx's SQL errors keep their SQLSTATE; the text of the failed query is left out.
Error current_exception_error();

}  // namespace kiv::pg

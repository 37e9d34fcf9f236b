/*
 * Builds the layer's error values and turns them into text. Each factory sets the kind and just
 * the fields that kind uses, leaving the rest at their defaults, and display() later picks its
 * wording and fields by kind. Some fields serve several kinds, so a factory and its case in
 * display() must agree on what a field holds.
 */
#include "sqlite/error.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <iterator>

namespace kiv::sqlite {

std::string_view storage_class_name(StorageClass storage) {
  // In the enumeration's order.
  constexpr std::string_view kNames[] = {"Null", "Integer", "Real", "Text", "Blob"};
  const auto at = static_cast<std::size_t>(storage);
  // A value past the last enumerator reads as "Null" instead of indexing beyond the array.
  return at < std::size(kNames) ? kNames[at] : kNames[0];
}

std::string Error::display() const {
  switch (kind) {
    case ErrorKind::Sqlite:
      // The library's own message wins; without one, the text is made from the code, so 5 gives
      // "Error code 5: database is locked".
      if (!message.empty()) return message;
      return fmt::format("Error code {}: {}", extended_code, sqlite3_errstr(extended_code));
    case ErrorKind::InvalidColumnType:
      return fmt::format("Invalid column type {} at index: {}, name: {}", storage_class_name(storage), column,
                         name);
    case ErrorKind::ConversionFailure:
      return fmt::format("Conversion error from type {} at index: {}, {}", storage_class_name(storage),
                         column, message);
    case ErrorKind::IntegerOutOfRange:
      return fmt::format("Integer {} out of range at index {}", value, column);
    case ErrorKind::InvalidColumnIndex:
      return fmt::format("Invalid column index: {}", column);
    case ErrorKind::QueryReturnedNoRows:
      return "Query returned no rows";
    case ErrorKind::NulInText:
      return fmt::format("nul byte found in provided data at position: {}", column);
    case ErrorKind::InvalidParameterCount:
      // The two numbers travel in borrowed fields: invalid_parameter_count(1, 2) stores value 1
      // and column 2, which prints "Got 1, needed 2".
      return fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", value, column);
    case ErrorKind::MultipleStatements:
      return "Multiple statements provided";
    case ErrorKind::ExecuteReturnedResults:
      return "Execute returned results - did you mean to call query?";
  }
  // Reached only when kind holds none of the enumerators above.
  return message;
}

bool Error::is_busy() const {
  // Comparing the primary code covers the extended forms too: SQLITE_BUSY_SNAPSHOT is 517, whose
  // low byte is 5, SQLITE_BUSY.
  return kind == ErrorKind::Sqlite && (code == SQLITE_BUSY || code == SQLITE_LOCKED);
}

bool Error::is_constraint() const {
  return kind == ErrorKind::Sqlite && code == SQLITE_CONSTRAINT;
}

// SQLite keeps the primary code in the low 8 bits of an extended one: 2067
// (SQLITE_CONSTRAINT_UNIQUE) & 0xff is 19, SQLITE_CONSTRAINT. A plain primary code passes through
// unchanged.
Error Error::from_code(int extended_code, std::string message) {
  return {.kind = ErrorKind::Sqlite,
          .code = extended_code & 0xff,
          .extended_code = extended_code,
          .message = std::move(message)};
}

Error Error::invalid_column_type(int column, std::string name, StorageClass storage) {
  return {
      .kind = ErrorKind::InvalidColumnType, .column = column, .name = std::move(name), .storage = storage};
}

Error Error::conversion_failure(int column, StorageClass storage, std::string cause) {
  return {.kind = ErrorKind::ConversionFailure,
          .message = std::move(cause),
          .column = column,
          .storage = storage};
}

Error Error::integer_out_of_range(int column, std::int64_t value) {
  return {.kind = ErrorKind::IntegerOutOfRange, .column = column, .value = value};
}

Error Error::invalid_column_index(int column) {
  return {.kind = ErrorKind::InvalidColumnIndex, .column = column};
}

Error Error::query_returned_no_rows() {
  return {.kind = ErrorKind::QueryReturnedNoRows};
}

Error Error::nul_in_text(std::size_t position) {
  return {.kind = ErrorKind::NulInText, .column = static_cast<int>(position)};
}

Error Error::invalid_parameter_count(int given, int needed) {
  return {.kind = ErrorKind::InvalidParameterCount, .column = needed, .value = given};
}

Error Error::multiple_statements() {
  return {.kind = ErrorKind::MultipleStatements};
}

Error Error::execute_returned_results() {
  return {.kind = ErrorKind::ExecuteReturnedResults};
}

Error Error::misuse(std::string message) {
  // Goes through from_code, so the result is of the Sqlite kind and display() shows the given
  // message as it is.
  return from_code(SQLITE_MISUSE, std::move(message));
}

}  // namespace kiv::sqlite

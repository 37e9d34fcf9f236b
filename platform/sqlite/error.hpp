#pragma once
// Errors of the SQLite layer, as values.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kiv::sqlite {

// The storage class of a value as SQLite keeps it.
enum class StorageClass : std::uint8_t { Null, Integer, Real, Text, Blob };

// "Null", "Integer", "Real", "Text" or "Blob".
std::string_view storage_class_name(StorageClass storage);

enum class ErrorKind : std::uint8_t {
  Sqlite,                  // a result code of the library, with its message
  InvalidColumnType,       // the column holds another storage class than the reader needs
  ConversionFailure,       // the column's value could not be turned into the wanted type
  IntegerOutOfRange,       // an integer column outside the wanted type's range
  InvalidColumnIndex,      // no column with that index in the result
  QueryReturnedNoRows,     // a row was required and the statement returned none
  NulInText,               // a path or SQL text given as a C string holds a NUL byte
  InvalidParameterCount,   // bind_all got another number of values than the statement has parameters
  MultipleStatements,      // prepare got more than one statement
  ExecuteReturnedResults,  // execute ran a statement that returned rows
};

struct Error {
  ErrorKind kind = ErrorKind::Sqlite;
  int code = 0;           // primary result code (Sqlite kind)
  int extended_code = 0;  // extended result code (Sqlite kind)
  std::string message;    // the library's message, or the cause of a conversion failure
  int column = -1;        // column index, byte position (NulInText) or count needed
  std::string name;       // column name (InvalidColumnType)
  StorageClass storage = StorageClass::Null;
  std::int64_t value = 0;  // the integer of IntegerOutOfRange; the count given (InvalidParameterCount)

  // Text form:
  //   Sqlite:               the library's message ("database is locked")
  //   InvalidColumnType:    "Invalid column type Integer at index: 0, name: id"
  //   ConversionFailure:    "Conversion error from type Text at index: 0, {cause}"
  //   IntegerOutOfRange:    "Integer -1 out of range at index 7"
  //   InvalidColumnIndex:   "Invalid column index: 9"
  //   QueryReturnedNoRows:  "Query returned no rows"
  //   NulInText:            "nul byte found in provided data at position: 3"
  //   InvalidParameterCount: "Wrong number of parameters passed to query. Got 1, needed 2"
  //   MultipleStatements:   "Multiple statements provided"
  //   ExecuteReturnedResults: "Execute returned results - did you mean to call query?"
  std::string display() const;

  bool is_busy() const;  // SQLITE_BUSY or SQLITE_LOCKED, any extended form
  bool is_constraint() const;

  static Error from_code(int extended_code, std::string message);
  static Error invalid_column_type(int column, std::string name, StorageClass storage);
  // A column value that could not be converted; the replica uses it for UUID and enum texts.
  static Error conversion_failure(int column, StorageClass storage, std::string cause);
  static Error integer_out_of_range(int column, std::int64_t value);
  static Error invalid_column_index(int column);
  static Error query_returned_no_rows();
  static Error nul_in_text(std::size_t position);
  static Error invalid_parameter_count(int given, int needed);
  static Error multiple_statements();
  static Error execute_returned_results();
  static Error misuse(std::string message);  // SQLITE_MISUSE with a message of ours

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

}  // namespace kiv::sqlite

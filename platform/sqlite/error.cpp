#include "sqlite/error.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace kiv::sqlite {

std::string_view storage_class_name(StorageClass storage) {
  switch (storage) {
    case StorageClass::Null:
      return "Null";
    case StorageClass::Integer:
      return "Integer";
    case StorageClass::Real:
      return "Real";
    case StorageClass::Text:
      return "Text";
    case StorageClass::Blob:
      return "Blob";
  }
  return "Null";
}

std::string Error::display() const {
  switch (kind) {
    case ErrorKind::Sqlite:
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
    case ErrorKind::InvalidParameterName:
      return fmt::format("Invalid parameter name: {}", name);
    case ErrorKind::QueryReturnedNoRows:
      return "Query returned no rows";
    case ErrorKind::NulInText:
      return fmt::format("nul byte found in provided data at position: {}", column);
    case ErrorKind::InvalidParameterCount:
      return fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", value, column);
    case ErrorKind::ParameterOutOfRange:
      return fmt::format("Integer {} out of range for parameter {}", message, column);
    case ErrorKind::MultipleStatements:
      return "Multiple statements provided";
    case ErrorKind::ExecuteReturnedResults:
      return "Execute returned results - did you mean to call query?";
  }
  return message;
}

bool Error::is_busy() const {
  return kind == ErrorKind::Sqlite && (code == SQLITE_BUSY || code == SQLITE_LOCKED);
}

bool Error::is_fault() const {
  if (kind != ErrorKind::Sqlite) return false;
  switch (code) {
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_NOTADB:
    case SQLITE_AUTH:
      return true;
    default:
      return false;
  }
}

bool Error::is_constraint() const {
  return kind == ErrorKind::Sqlite && code == SQLITE_CONSTRAINT;
}

Error Error::from_code(int extended_code, std::string message) {
  Error e;
  e.kind = ErrorKind::Sqlite;
  e.code = extended_code & 0xff;
  e.extended_code = extended_code;
  e.message = std::move(message);
  return e;
}

Error Error::invalid_column_type(int column, std::string name, StorageClass storage) {
  Error e;
  e.kind = ErrorKind::InvalidColumnType;
  e.column = column;
  e.name = std::move(name);
  e.storage = storage;
  return e;
}

Error Error::conversion_failure(int column, StorageClass storage, std::string cause) {
  Error e;
  e.kind = ErrorKind::ConversionFailure;
  e.column = column;
  e.storage = storage;
  e.message = std::move(cause);
  return e;
}

Error Error::integer_out_of_range(int column, std::int64_t value) {
  Error e;
  e.kind = ErrorKind::IntegerOutOfRange;
  e.column = column;
  e.value = value;
  return e;
}

Error Error::invalid_column_index(int column) {
  Error e;
  e.kind = ErrorKind::InvalidColumnIndex;
  e.column = column;
  return e;
}

Error Error::invalid_parameter_name(std::string name) {
  Error e;
  e.kind = ErrorKind::InvalidParameterName;
  e.name = std::move(name);
  return e;
}

Error Error::query_returned_no_rows() {
  Error e;
  e.kind = ErrorKind::QueryReturnedNoRows;
  return e;
}

Error Error::nul_in_text(std::size_t position) {
  Error e;
  e.kind = ErrorKind::NulInText;
  e.column = static_cast<int>(position);
  return e;
}

Error Error::invalid_parameter_count(int given, int needed) {
  Error e;
  e.kind = ErrorKind::InvalidParameterCount;
  e.value = given;
  e.column = needed;
  return e;
}

Error Error::parameter_out_of_range(int index, std::string value) {
  Error e;
  e.kind = ErrorKind::ParameterOutOfRange;
  e.column = index;
  e.message = std::move(value);
  return e;
}

Error Error::multiple_statements() {
  Error e;
  e.kind = ErrorKind::MultipleStatements;
  return e;
}

Error Error::execute_returned_results() {
  Error e;
  e.kind = ErrorKind::ExecuteReturnedResults;
  return e;
}

Error Error::misuse(std::string message) {
  return from_code(SQLITE_MISUSE, std::move(message));
}

}  // namespace kiv::sqlite

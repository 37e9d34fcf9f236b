/*
 * Wraps one prepared SQLite statement: it is prepared, given its parameters, stepped, and read
 * column by column. The object owns the handle and finalizes it. A flag set by step() records
 * whether a row is current, and the column readers refuse to read without one. Failures come back
 * as Error values, with library errors read from the connection straight after the failing call.
 * Parameter indexes are SQLite's and start at 1, while column indexes start at 0.
 */
#include "sqlite/statement.hpp"

#include <sqlite3.h>

#include <cctype>
#include <utility>

#include "json/utf8.hpp"

namespace kiv::sqlite {

namespace {

StorageClass storage_of(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return StorageClass::Integer;
    case SQLITE_FLOAT:
      return StorageClass::Real;
    case SQLITE_TEXT:
      return StorageClass::Text;
    case SQLITE_BLOB:
      return StorageClass::Blob;
    default:
      return StorageClass::Null;
  }
}

// True when the rest of an SQL text holds only white space and comments.
bool only_trivia(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    // Stray semicolons count as nothing too, so "SELECT 1;;" is still one statement.
    if (std::isspace(static_cast<unsigned char>(c)) || c == ';') {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      auto end = s.find('\n', i);
      // A line comment with no newline after it runs to the end of the text.
      if (end == std::string_view::npos) return true;
      i = end + 1;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      auto end = s.find("*/", i + 2);
      // An unclosed block comment also reaches the end of the text, as SQLite's own tokenizer
      // reads it.
      if (end == std::string_view::npos) return true;
      i = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// The source is left with a null handle, so just one of the two objects finalizes the statement.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), has_row_(std::exchange(other.has_row_, false)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The handle held so far has to be finalized before it is overwritten, or it would leak; the
    // self-assignment test keeps this from destroying the handle about to be kept.
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    has_row_ = std::exchange(other.has_row_, false);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  // The length is passed to SQLite as an int, so a longer text is refused before the cast could
  // change its value.
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return std::unexpected(Error::from_code(SQLITE_TOOBIG, "string or blob too big"));
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) {
    // Code and message are copied before the next library call, since they belong to the
    // connection and a later call may replace them.
    Error e = Error::from_code(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return std::unexpected(std::move(e));
  }
  // Ownership is taken before the remaining checks, so each early return below finalizes the
  // statement.
  Statement out(stmt);
  // SQLite reports success with a null statement for text that is empty or holds only comments.
  if (stmt == nullptr) return std::unexpected(Error::misuse("the SQL text holds no statement"));
  if (tail != nullptr) {
    // The tail points into the caller's text just past the first statement. For "SELECT 1; SELECT
    // 2" the offset is 9 and the rest is " SELECT 2", which is refused; for "SELECT 1; -- done"
    // the rest is a comment and is accepted.
    auto rest = sql.substr(static_cast<std::size_t>(tail - sql.data()));
    if (!only_trivia(rest)) return std::unexpected(Error::multiple_statements());
  }
  return out;
}

// Reports the connection's latest error, not one stored in the statement, so it must be called
// before anything else uses the connection.
Error Statement::last_error() const {
  sqlite3* db = sqlite3_db_handle(stmt_);
  return Error::from_code(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

int Statement::parameter_count() const {
  return sqlite3_bind_parameter_count(stmt_);
}

// SQLite refuses to bind on a statement that has been stepped and not reset since, even one that
// ran to its end; that arrives here as SQLITE_MISUSE. Call reset() before binding again.
Status Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

Status Statement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}

Status Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind_text(int index, std::string_view value) {
  // A non-null pointer keeps an empty text from binding as NULL.
  const char* data = value.empty() ? "" : value.data();
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away once this
  // returns.
  return check_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_borrowed_text(int index, std::string_view value) {
  const char* data = value.empty() ? "" : value.data();
  // SQLITE_STATIC makes no copy: the caller's bytes must stay alive and unchanged until the
  // parameter is bound anew or cleared, or the statement is finalized. reset() does not end the
  // loan.
  return check_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Status Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  // A null pointer would bind NULL: an empty blob stays a blob.
  if (value.empty()) return check_bind(sqlite3_bind_zeroblob(stmt_, index, 0));
  return check_bind(sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
}

Result<Step> Statement::step() {
  // Cleared first, so that after Done or a failure the column readers report no current row.
  has_row_ = false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    has_row_ = true;
    return Step::Row;
  }
  if (rc == SQLITE_DONE) return Step::Done;
  Error e = last_error();
  // The reset follows the copy of the error and leaves the statement ready to be bound or run
  // again.
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(e));
}

Status Statement::expect_row() {
  auto s = step();
  if (!s) return std::unexpected(std::move(s.error()));
  if (*s == Step::Done) return std::unexpected(Error::query_returned_no_rows());
  return {};
}

Result<std::int64_t> Statement::execute() {
  auto s = step();
  if (!s) return std::unexpected(std::move(s.error()));
  if (*s == Step::Row) {
    // Ends the run that the returned row left open, which would otherwise keep the statement
    // active on the connection.
    reset();
    return std::unexpected(Error::execute_returned_results());
  }
  // SQLite counts the rows of the connection's latest INSERT, UPDATE or DELETE; a statement of
  // another sort, such as CREATE TABLE, leaves that count as it was.
  return sqlite3_changes64(sqlite3_db_handle(stmt_));
}

void Statement::reset() {
  has_row_ = false;
  sqlite3_reset(stmt_);
}

// Sets the parameters back to NULL. reset() alone keeps their values for the next run.
void Statement::clear_bindings() {
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? std::string(name) : std::string();
}

Status Statement::check_column(int index) const {
  // With three columns, indexes 0 to 2 pass. The index is tested before the row, so a wrong index
  // is reported as such even when no row is current.
  if (index < 0 || index >= column_count()) return std::unexpected(Error::invalid_column_index(index));
  if (!has_row_) return std::unexpected(Error::misuse("the statement has no current row"));
  return {};
}

Error Statement::type_error(int index, StorageClass storage) const {
  return Error::invalid_column_type(index, column_name(index), storage);
}

// The column readers below start here, which gives them the index and row checks and the stored
// type before any library call converts the value.
Result<StorageClass> Statement::column_type(int index) const {
  if (auto ok = check_column(index); !ok) return std::unexpected(std::move(ok.error()));
  return storage_of(sqlite3_column_type(stmt_, index));
}

Result<std::int64_t> Statement::column_int64(int index) const {
  auto type = column_type(index);
  if (!type) return std::unexpected(std::move(type.error()));
  // SQLite would convert silently; here the stored class must match, so the text "12" is an error
  // and not the number 12.
  if (*type != StorageClass::Integer) return std::unexpected(type_error(index, *type));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::string> Statement::column_text(int index) const {
  auto type = column_type(index);
  if (!type) return std::unexpected(std::move(type.error()));
  if (*type != StorageClass::Text) return std::unexpected(type_error(index, *type));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The size is asked for after the text, so that it counts the bytes of the UTF-8 form just
  // fetched.
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  std::string text = data != nullptr ? std::string(data, size) : std::string();
  if (auto bad = json::invalid_utf8_at(text); bad != std::string_view::npos)
    return std::unexpected(Error::conversion_failure(
        index, StorageClass::Text, "invalid utf-8 sequence from index " + std::to_string(bad)));
  return text;
}

Result<std::vector<std::uint8_t>> Statement::column_blob(int index) const {
  auto type = column_type(index);
  if (!type) return std::unexpected(std::move(type.error()));
  if (*type != StorageClass::Blob) return std::unexpected(type_error(index, *type));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  // SQLite returns a null pointer for a blob of length zero, which is an empty value here and not
  // an error.
  if (data == nullptr) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(data, data + size);
}

Result<bool> Statement::column_bool(int index) const {
  auto v = column_int64(index);
  if (!v) return std::unexpected(std::move(v.error()));
  // Any integer but zero is true, so 2 and -1 are as well; NULL has already failed as a type
  // error.
  return *v != 0;
}

Result<std::optional<std::string>> Statement::column_opt_text(int index) const {
  return get<std::optional<std::string>>(index);
}

}  // namespace kiv::sqlite

#pragma once
// A prepared statement: parameters are bound, never spliced into the SQL text.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sqlite/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kiv::sqlite {

// Binds SQL NULL.
struct Null {};

// A text bound without a copy, for a value that outlives the step (Connection::execute binds and steps
// in one call).
struct Borrowed {
  std::string_view text;
};
inline constexpr Null null{};

enum class Step : std::uint8_t { Row, Done };

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class>
inline constexpr bool always_false = false;
}  // namespace detail

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Prepares exactly one statement; trailing white space and comments are allowed.
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  int parameter_count() const;

  Status bind_null(int index);
  Status bind_int64(int index, std::int64_t value);
  Status bind_text(int index, std::string_view value);
  // Binds the text without copying it: it must stay as it is until the statement has been stepped.
  Status bind_borrowed_text(int index, std::string_view value);
  Status bind_blob(int index, std::span<const std::uint8_t> value);

  // Binds integers (bool as 0/1; not 64-bit unsigned, which may not fit), texts, byte spans, Null,
  // std::nullopt and std::optional of these (empty binds NULL). Indexes start at 1.
  template <class T>
  Status bind(int index, const T& value);
  // Binds the values to parameters 1..N; N must equal parameter_count().
  template <class... Args>
  Status bind_all(const Args&... args);

  // Steps once: a row is ready to read, or the statement has finished.
  Result<Step> step();
  // Steps once and requires a row.
  Status expect_row();
  // Runs a statement that returns no rows; gives the number of rows it changed.
  Result<std::int64_t> execute();
  // Makes the statement ready to run again; the bound values stay.
  void reset();
  void clear_bindings();

  int column_count() const;
  std::string column_name(int index) const;
  Result<StorageClass> column_type(int index) const;

  // Readers of the current row. A required value must have the matching storage class; NULL or
  // another class is an InvalidColumnType error.
  Result<std::int64_t> column_int64(int index) const;
  Result<std::string> column_text(int index) const;  // must be valid UTF-8
  Result<std::vector<std::uint8_t>> column_blob(int index) const;
  Result<bool> column_bool(int index) const;  // an integer, 0 is false
  // NULL gives nothing; anything else reads as the required reader does.
  Result<std::optional<std::string>> column_opt_text(int index) const;

  // An integer column checked against T's range (IntegerOutOfRange otherwise).
  template <std::integral T>
  Result<T> column_int(int index) const;

  // get<T>: std::int64_t and other integers, bool, std::string, std::vector<std::uint8_t>, and
  // std::optional of these.
  template <class T>
  Result<T> get(int index) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Status check_column(int index) const;
  Status check_bind(int rc) const;
  Error last_error() const;
  Error type_error(int index, StorageClass storage) const;

  sqlite3_stmt* stmt_ = nullptr;
  bool has_row_ = false;
};

template <class T>
Status Statement::bind(int index, const T& value) {
  if constexpr (detail::is_optional<T>::value) {
    if (!value.has_value()) return bind_null(index);
    return bind(index, *value);
  } else if constexpr (std::is_same_v<T, Null> || std::is_same_v<T, std::nullopt_t>) {
    return bind_null(index);
  } else if constexpr (std::is_same_v<T, bool>) {
    return bind_int64(index, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t),
                  "a 64-bit unsigned value may not fit: bind it as a checked std::int64_t");
    return bind_int64(index, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_same_v<T, Borrowed>) {
    return bind_borrowed_text(index, value.text);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return bind_text(index, std::string_view(value));
  } else if constexpr (std::is_convertible_v<const T&, std::span<const std::uint8_t>>) {
    return bind_blob(index, std::span<const std::uint8_t>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::span<const std::byte>>) {
    std::span<const std::byte> bytes(value);
    return bind_blob(index, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  } else {
    static_assert(detail::always_false<T>, "this type cannot be bound as an SQL parameter");
  }
}

template <class... Args>
Status Statement::bind_all(const Args&... args) {
  int needed = parameter_count();
  if (static_cast<int>(sizeof...(Args)) != needed)
    return std::unexpected(Error::invalid_parameter_count(static_cast<int>(sizeof...(Args)), needed));
  Status status;
  int index = 0;
  // Stops at the first failure.
  ((status = status ? bind(++index, args) : status), ...);
  return status;
}

template <std::integral T>
Result<T> Statement::column_int(int index) const {
  auto v = column_int64(index);
  if (!v) return std::unexpected(std::move(v.error()));
  if constexpr (std::is_same_v<T, bool>) {
    return *v != 0;
  } else if constexpr (std::is_unsigned_v<T>) {
    if (*v < 0 || static_cast<std::uint64_t>(*v) > std::numeric_limits<T>::max())
      return std::unexpected(Error::integer_out_of_range(index, *v));
  } else {
    if (*v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max())
      return std::unexpected(Error::integer_out_of_range(index, *v));
  }
  return static_cast<T>(*v);
}

template <class T>
Result<T> Statement::get(int index) const {
  if constexpr (detail::is_optional<T>::value) {
    using V = typename T::value_type;
    auto type = column_type(index);
    if (!type) return std::unexpected(std::move(type.error()));
    if (*type == StorageClass::Null) return T{};
    auto v = get<V>(index);
    if (!v) return std::unexpected(std::move(v.error()));
    return T{std::move(*v)};
  } else if constexpr (std::is_same_v<T, bool>) {
    return column_bool(index);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return column_int64(index);
  } else if constexpr (std::is_integral_v<T>) {
    return column_int<T>(index);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return column_text(index);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    return column_blob(index);
  } else {
    static_assert(detail::always_false<T>, "this type cannot be read from a column");
  }
}

}  // namespace kiv::sqlite

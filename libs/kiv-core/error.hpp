#pragma once
// Errors are values: a typed kind (optional) at the root and a chain of context messages.

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::core {

// The ten kinds of failure the programs share, in their fixed order.
enum class Kind : std::uint8_t {
  InvalidInput,
  NotFound,
  Unauthorized,
  Forbidden,
  Conflict,
  PayloadTooLarge,
  RateLimited,
  Unavailable,
  Storage,
  Internal,
};

// An error made of one kind and a message text; it has no cause of its own.
struct ErrorKind {
  Kind kind;
  std::string message;

  // "invalid input: {message}" and the like.
  std::string display() const;

  static ErrorKind invalid_input(std::string m) { return {Kind::InvalidInput, std::move(m)}; }
  static ErrorKind not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
  static ErrorKind unauthorized(std::string m) { return {Kind::Unauthorized, std::move(m)}; }
  static ErrorKind forbidden(std::string m) { return {Kind::Forbidden, std::move(m)}; }
  static ErrorKind conflict(std::string m) { return {Kind::Conflict, std::move(m)}; }
  static ErrorKind payload_too_large(std::string m) { return {Kind::PayloadTooLarge, std::move(m)}; }
  static ErrorKind rate_limited(std::string m) { return {Kind::RateLimited, std::move(m)}; }
  static ErrorKind unavailable(std::string m) { return {Kind::Unavailable, std::move(m)}; }
  static ErrorKind storage(std::string m) { return {Kind::Storage, std::move(m)}; }
  static ErrorKind internal(std::string m) { return {Kind::Internal, std::move(m)}; }

  friend bool operator==(const ErrorKind&, const ErrorKind&) = default;
};

// A chain of messages, outermost first; the innermost one is the root cause.
// When the root cause is an ErrorKind its display text is the last message and kind() names it.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }
  Error(ErrorKind kind) : kind_(kind) { chain_.push_back(kind.display()); }  // NOLINT: implicit on purpose

  template <class... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  // Adds an outer message in front of the chain.
  Error& context(std::string message) & {
    chain_.insert(chain_.begin(), std::move(message));
    return *this;
  }
  Error&& context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
  }

  // Marks a failure of a store itself (its disk, a lock, its memory, a damaged file) rather than of
  // what was asked of it: the same work may go through later. Context added afterwards keeps the mark.
  Error& mark_store_fault() & {
    store_fault_ = true;
    return *this;
  }
  Error&& mark_store_fault() && {
    store_fault_ = true;
    return std::move(*this);
  }
  bool store_fault() const { return store_fault_; }

  const std::vector<std::string>& chain() const { return chain_; }
  const std::string& message() const { return chain_.front(); }  // outermost
  const std::optional<ErrorKind>& kind() const { return kind_; }

  // Messages joined by ": ", outermost first.
  std::string joined() const;
  // "Error: outer\n\nCaused by:\n    inner" (numbered when more than one cause).
  std::string report() const;

 private:
  std::optional<ErrorKind> kind_;
  std::vector<std::string> chain_;
  bool store_fault_ = false;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}
template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error::format(f, std::forward<Args>(args)...));
}

// Escapes a text the way debug output quotes strings: "a\"b\n".
std::string debug_quoted(std::string_view text);

// What was thrown as an error: the what() text of a std::exception, else "an exception of an unknown
// type". `thrown` is not null.
Error thrown_error(const std::exception_ptr& thrown);

}  // namespace kiv::core

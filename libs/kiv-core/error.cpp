#include "kiv-core/error.hpp"

#include <unicode/utf8.h>

namespace kiv::core {

namespace {

std::string_view display_template(Kind kind) {
  switch (kind) {
    case Kind::InvalidInput:
      return "invalid input: ";
    case Kind::NotFound:
      return "not found: ";
    case Kind::Unauthorized:
      return "unauthorized: ";
    case Kind::Forbidden:
      return "forbidden: ";
    case Kind::Conflict:
      return "conflict: ";
    case Kind::PayloadTooLarge:
      return "payload too large: ";
    case Kind::RateLimited:
      return "rate limited: ";
    case Kind::Unavailable:
      return "unavailable: ";
    case Kind::Storage:
      return "storage error: ";
    case Kind::Internal:
      return "internal error: ";
  }
  return "";
}

// Writes one message of a cause list: the first line after its label, later lines indented below it.
void append_indented(std::string& out, std::string_view message, std::optional<std::size_t> number) {
  std::string label = number ? fmt::format("{:>5}: ", *number) : std::string(4, ' ');
  std::string_view continuation = number ? "       " : "    ";
  out += label;
  for (std::size_t start = 0;;) {
    auto end = message.find('\n', start);
    out += message.substr(start, end == std::string_view::npos ? end : end - start);
    if (end == std::string_view::npos) break;
    out += '\n';
    out += continuation;
    start = end + 1;
  }
}

}  // namespace

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::InvalidInput:
      return "InvalidInput";
    case Kind::NotFound:
      return "NotFound";
    case Kind::Unauthorized:
      return "Unauthorized";
    case Kind::Forbidden:
      return "Forbidden";
    case Kind::Conflict:
      return "Conflict";
    case Kind::PayloadTooLarge:
      return "PayloadTooLarge";
    case Kind::RateLimited:
      return "RateLimited";
    case Kind::Unavailable:
      return "Unavailable";
    case Kind::Storage:
      return "Storage";
    case Kind::Internal:
      return "Internal";
  }
  return "";
}

std::string ErrorKind::display() const {
  std::string out(display_template(kind));
  out += message;
  return out;
}

std::string ErrorKind::debug() const {
  std::string out(kind_name(kind));
  out += '(';
  out += debug_quoted(message);
  out += ')';
  return out;
}

std::string Error::joined() const {
  std::string out;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    if (i > 0) out += ": ";
    out += chain_[i];
  }
  return out;
}

std::string Error::report() const {
  std::string out = "Error: ";
  if (chain_.empty()) return out;
  out += chain_.front();
  if (chain_.size() == 1) return out;
  out += "\n\nCaused by:";
  bool numbered = chain_.size() > 2;
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    out += '\n';
    append_indented(out, chain_[i], numbered ? std::optional<std::size_t>(i - 1) : std::nullopt);
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0) {
      out += "\xEF\xBF\xBD";  // a byte that is not UTF-8 reads as U+FFFD
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += '"';
  return out;
}

}  // namespace kiv::core

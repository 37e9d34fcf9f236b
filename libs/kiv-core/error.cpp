/*
 * Renders errors as text and turns caught exceptions into errors. ErrorKind takes its words from
 * one table indexed by the kind's number, while Error prints its chain of messages, either on one
 * line or as a report with the causes listed below. debug_quoted supplies the quoting for
 * ErrorKind::debug and walks the text by code point rather than by byte.
 */
#include "kiv-core/error.hpp"

#include <unicode/utf8.h>

#include "json/describe.hpp"

namespace kiv::core {

namespace {

// Each kind's name and the words its display text starts with, in the order of Kind.
struct KindTexts {
  std::string_view name;
  std::string_view display;
};
constexpr KindTexts kKindTexts[] = {
    {"InvalidInput", "invalid input: "}, {"NotFound", "not found: "},
    {"Unauthorized", "unauthorized: "},  {"Forbidden", "forbidden: "},
    {"Conflict", "conflict: "},          {"PayloadTooLarge", "payload too large: "},
    {"RateLimited", "rate limited: "},   {"Unavailable", "unavailable: "},
    {"Storage", "storage error: "},      {"Internal", "internal error: "},
};
// Catches a missing or surplus row, but not rows in the wrong order. It counts up to Internal, so
// Internal has to stay the last kind.
static_assert(std::size(kKindTexts) == static_cast<std::size_t>(Kind::Internal) + 1);

// Writes one message of a cause list: the first line after its label, later lines indented below it.
void append_indented(std::string& out, std::string_view message, std::optional<std::size_t> number) {
  std::string label = number ? fmt::format("{:>5}: ", *number) : std::string(4, ' ');
  // Seven spaces match the width of a numbered label (five for the number, then colon and space),
  // so later lines start under the first one's text.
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
  return kKindTexts[static_cast<std::size_t>(kind)].name;
}

std::string ErrorKind::display() const {
  std::string out(kKindTexts[static_cast<std::size_t>(kind)].display);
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
  // The front message is not a cause, so three messages mean two causes. They are numbered from 0:
  // {"a", "b", "c"} lists "    0: b" and "    1: c".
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
    // Moves i past at least one byte, even on malformed input, so the loop ends. It sets c
    // negative when the bytes are not valid UTF-8.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";  // a byte that is not UTF-8 reads as U+FFFD
    } else if (c < 0x80 && !json::kDebugEscapes.of(static_cast<unsigned char>(c)).empty()) {
      out += json::kDebugEscapes.of(static_cast<unsigned char>(c));
    } else if (c >= 0x80 && c <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += '"';
  return out;
}

Error thrown_error(const std::exception_ptr& thrown) {
  try {
    // Rethrowing is the way to get at the type behind an exception_ptr. The what() text is copied
    // into the Error, which may therefore outlive the exception.
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (...) {
    return Error("an exception of an unknown type");
  }
}

}  // namespace kiv::core

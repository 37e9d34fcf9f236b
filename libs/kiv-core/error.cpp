#include "kiv-core/error.hpp"

#include <fmt/ranges.h>

#include "json/describe.hpp"
#include "kiv-core/text.hpp"

namespace kiv::core {

namespace {

// The words each kind's display text starts with, in the order of Kind.
constexpr std::string_view kKindDisplay[] = {
    "invalid input: ",     "not found: ",    "unauthorized: ", "forbidden: ",     "conflict: ",
    "payload too large: ", "rate limited: ", "unavailable: ",  "storage error: ", "internal error: ",
};
static_assert(std::size(kKindDisplay) == static_cast<std::size_t>(Kind::Internal) + 1);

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

std::string ErrorKind::display() const {
  std::string out(kKindDisplay[static_cast<std::size_t>(kind)]);
  out += message;
  return out;
}

std::string Error::joined() const {
  return fmt::format("{}", fmt::join(chain_, ": "));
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
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const auto c = next_char(text, i);
    if (c == 0xFFFD) {
      out += "\xEF\xBF\xBD";  // a byte that is not UTF-8 reads as U+FFFD
    } else if (c < 0x80 && !json::kDebugEscapes.of(static_cast<unsigned char>(c)).empty()) {
      out += json::kDebugEscapes.of(static_cast<unsigned char>(c));
    } else if (c >= 0x80 && c <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out.append(text.substr(start, i - start));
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

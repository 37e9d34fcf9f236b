/*
 * Judges whether a Content-Type value means JSON, and turns reading failures into a status and
 * text. The content type is cut at the first ";" and at "/", and its parts are checked for form
 * before any name is compared. The refusal builders hold no state.
 */
#include "http/refusal.hpp"

#include "http/headers.hpp"
#include "http/token.hpp"

namespace kiv::http {

namespace {

// "; name=value" pairs after the media type; values are tokens or quoted strings.
bool parameters_well_formed(std::string_view rest) {
  // Each round consumes ";", blanks, a name, "=", a value and trailing blanks, so the next must
  // start at ";". Thus "; a=1 ; b=2" passes, while "; a =1" fails at the blank before "=".
  std::size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] != ';') return false;
    ++i;
    while (i < rest.size() && is_blank(rest[i])) ++i;
    if (i == rest.size()) return true;  // a trailing ";"
    std::size_t name_start = i;
    while (i < rest.size() && is_token_char(rest[i])) ++i;
    if (i == name_start || i == rest.size() || rest[i] != '=') return false;
    ++i;
    if (i < rest.size() && rest[i] == '"') {
      ++i;
      for (;;) {
        if (i == rest.size()) return false;
        if (rest[i] == '\\') {
          i += 2;
          continue;
        }
        if (rest[i] == '"') break;
        ++i;
      }
      ++i;
    } else {
      std::size_t value_start = i;
      while (i < rest.size() && is_token_char(rest[i])) ++i;
      // An empty value is accepted only in quotes: `a=""` passes, `a=` does not.
      if (i == value_start) return false;
    }
    while (i < rest.size() && is_blank(rest[i])) ++i;
  }
  return true;
}

std::string with_reason(std::string_view sentence, const json::ReadError& error) {
  return std::string(sentence) + ": " + error.with_path();
}

}  // namespace

bool is_json_content_type(std::string_view value) {
  value = trim_blanks(value);
  std::size_t semi = value.find(';');
  std::string_view essence = trim_blanks(value.substr(0, semi));
  std::string_view rest = semi == std::string_view::npos ? std::string_view{} : value.substr(semi);
  std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = essence.substr(0, slash);
  std::string_view subtype = essence.substr(slash + 1);
  // The form comes first, so "application/json; charset" is refused although its media type fits.
  if (!is_token(type) || !is_token(subtype) || !parameters_well_formed(rest)) return false;
  if (!iequals(type, "application")) return false;
  if (iequals(subtype, "json")) return true;
  // The last "+" starts the suffix, so "application/a+b+json" counts; a subtype of just "+json"
  // does not.
  std::size_t plus = subtype.rfind('+');
  return plus != std::string_view::npos && plus > 0 && iequals(subtype.substr(plus + 1), "json");
}

Refusal unsupported_media_type() {
  return {415, std::string(kContentTypeRefusal)};
}

Refusal body_too_large() {
  return {413, std::string(kBufferRefusal) + ": " + std::string(kLengthLimitExceeded)};
}

Refusal body_unreadable(std::string_view reason) {
  return {400, std::string(kBufferRefusal) + ": " + std::string(reason)};
}

Refusal body_refusal(const json::ReadError& error) {
  if (error.category == json::ReadError::Category::Syntax) {
    return {400, with_reason(kSyntaxRefusal, error)};
  }
  return {422, with_reason(kDataRefusal, error)};
}

Refusal query_refusal(const json::ReadError& error) {
  return {400, with_reason(kQueryRefusal, error)};
}

}  // namespace kiv::http

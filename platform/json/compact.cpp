#include "json/compact.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json/utf8.hpp"
#include "json/writer.hpp"

namespace kiv::json {

namespace {

constexpr int kMaxPlainDepth = 64;
constexpr std::size_t kMaxPlainDigits = 18;

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
int hex_value(char c) {
  return c <= '9' ? c - '0' : c - 'a' + 10;
}

// The byte each two-character escape of the writer's stands for ('\n' for "\\n"), else -1.
constexpr auto kShortEscaped = [] {
  std::array<int, 128> bytes{};
  bytes.fill(-1);
  for (int b = 0; b < 256; ++b) {
    const auto escape = kJsonEscapes.of(static_cast<unsigned char>(b));
    if (escape.size() == 2) bytes[static_cast<unsigned char>(escape[1])] = b;
  }
  return bytes;
}();

// Length of the escape at s[i] (a backslash) when it is the one the writer writes for the byte it
// stands for, else 0.
std::size_t writers_escape(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size()) return 0;
  const auto e = static_cast<unsigned char>(s[i + 1]);
  int b = -1;
  if (e == 'u') {
    if (i + 5 < s.size() && is_lower_hex(s[i + 4]) && is_lower_hex(s[i + 5]))
      b = hex_value(s[i + 4]) * 16 + hex_value(s[i + 5]);
  } else if (e < 0x80) {
    b = kShortEscaped[e];
  }
  if (b < 0) return 0;
  const std::string_view escape = kJsonEscapes.of(static_cast<unsigned char>(b));
  return !escape.empty() && s.substr(i, escape.size()) == escape ? escape.size() : 0;
}

// Index of the first byte from s[i] on that a string's body cannot copy unchecked: '"', '\\', a
// control byte or a non-ASCII byte (or s.size()). Eight bytes at a time, s[i] in the lowest byte of
// the word: each test marks the lowest such byte exactly, since a borrow only runs upward from a byte
// already marked.
std::size_t skip_plain(std::string_view s, std::size_t i) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  auto marked = [](std::uint64_t w) {
    auto zero = [](std::uint64_t x) { return (x - ones) & ~x; };
    return (zero(w ^ (ones * '"')) | zero(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w) | w) & highs;
  };
  const char* p = s.data();
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);  // s[i] lowest
    if (const std::uint64_t m = marked(w)) return i + std::countr_zero(m) / 8;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
  }
  return i;
}

// a < b for keys, the first bytes compared in place: most keys differ there.
bool key_less(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0])
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

struct Member {
  std::string_view key;  // without quotes; never holds an escape
  std::size_t begin;     // of `"key":value` in the output
  std::size_t end;
};

class Rewriter {
 public:
  Rewriter(std::string_view text, std::string& out) : s_(text), out_(out) {}

  bool run() {
    if (!value(0)) return false;
    skip_ws();
    return i_ == s_.size();
  }

 private:
  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    out_ += word;
    i_ += word.size();
    return true;
  }

  // A string at s_[i_] == '"', copied with its quotes when its escapes are the writer's own.
  bool string(bool key, std::string_view* body) {
    const std::size_t start = ++i_;
    for (;;) {
      i_ = skip_plain(s_, i_);
      if (i_ >= s_.size()) return false;
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        if (body) *body = s_.substr(start, i_ - start);
        ++i_;
        out_.append(s_.data() + start - 1, i_ - start + 1);
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (key) return false;
        const std::size_t n = writers_escape(s_, i_);
        if (n == 0) return false;
        i_ += n;
        continue;
      }
      const std::size_t n =
          utf8_length(reinterpret_cast<const unsigned char*>(s_.data()) + i_, s_.size() - i_);
      if (n == 0) return false;
      i_ += n;
    }
  }

  bool number() {
    const std::size_t start = i_;
    if (s_[i_] == '-') ++i_;
    const std::size_t digits = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    const std::size_t count = i_ - digits;
    if (count == 0 || count > kMaxPlainDigits) return false;
    if (s_[digits] == '0' && (count > 1 || digits != start)) return false;  // leading zero or "-0"
    if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) return false;
    out_.append(s_.data() + start, i_ - start);
    return true;
  }

  bool value(int depth) {
    skip_ws();
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string(false, nullptr);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) return number();
        return false;
    }
  }

  bool array(int depth) {
    if (depth >= kMaxPlainDepth) return false;
    ++i_;
    out_.push_back('[');
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      out_.push_back(']');
      return true;
    }
    for (;;) {
      if (!value(depth)) return false;
      skip_ws();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ']') {
        ++i_;
        out_.push_back(']');
        return true;
      }
      if (s_[i_] != ',') return false;
      ++i_;
      out_.push_back(',');
    }
  }

  // Members are written in the text's order, then moved into key order when they are not in it. The
  // members of all open objects share one stack; this object's start at `first`.
  bool object(int depth) {
    if (depth >= kMaxPlainDepth) return false;
    ++i_;
    out_.push_back('{');
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      out_.push_back('}');
      return true;
    }
    const std::size_t first = members_.size();
    bool sorted = true;
    for (;;) {
      skip_ws();
      if (i_ >= s_.size() || s_[i_] != '"') return false;
      Member m{{}, out_.size(), 0};
      if (!string(true, &m.key)) return false;
      skip_ws();
      if (i_ >= s_.size() || s_[i_] != ':') return false;
      ++i_;
      out_.push_back(':');
      if (!value(depth)) return false;
      m.end = out_.size();
      if (members_.size() > first && !key_less(members_.back().key, m.key)) sorted = false;
      members_.push_back(m);
      skip_ws();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == '}') {
        ++i_;
        break;
      }
      if (s_[i_] != ',') return false;
      ++i_;
      out_.push_back(',');
    }
    if (!sorted && !reorder(first)) return false;
    members_.resize(first);
    out_.push_back('}');
    return true;
  }

  // Rewrites the members from members_[first] on in key order: appended after the text's order, which
  // is then cut out.
  bool reorder(std::size_t first) {
    const std::size_t from = members_[first].begin;
    const std::size_t written = out_.size() - from;
    const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(first);
    std::sort(begin, members_.end(), [](const Member& a, const Member& b) { return key_less(a.key, b.key); });
    // A repeated key keeps its last value: the reader's to write.
    if (std::adjacent_find(begin, members_.end(),
                           [](const Member& a, const Member& b) { return a.key == b.key; }) != members_.end())
      return false;
    // The appends read out_ itself, so none may reallocate it.
    out_.reserve(out_.size() + written);
    bool lead = true;
    for (auto m = begin; m != members_.end(); ++m) {
      if (!lead) out_.push_back(',');
      lead = false;
      out_.append(out_.data() + m->begin, m->end - m->begin);
    }
    out_.erase(from, written);
    return true;
  }

  std::string_view s_;
  std::string& out_;
  std::size_t i_ = 0;
  boost::container::small_vector<Member, 32> members_;
};

}  // namespace

bool append_compact(std::string& out, std::string_view text) {
  const std::size_t mark = out.size();
  if (Rewriter(text, out).run()) return true;
  out.resize(mark);
  return false;
}

void Codec<CompactValue>::read(TextReader& r, CompactValue& out) {
  (void)r.peek_ws();
  const std::size_t begin = r.index();
  out.value_ = r.read_value();
  out.text_.clear();
  // A value too unusual for the rewrite (large numbers, unusual escapes) keeps no text.
  (void)append_compact(out.text_, r.text_between(begin, r.index()));
}

}  // namespace kiv::json

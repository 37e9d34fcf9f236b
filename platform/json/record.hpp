#pragma once
// Records: a plain struct plus one member table. One generic reader and writer serve all of them.
//
//   struct PushResponse { std::uint32_t accepted = 0; std::uint32_t duplicates = 0; std::int64_t next_seq =
//   0; }; constexpr auto describe(json::tag<PushResponse>) {
//     return json::record<PushResponse>("PushResponse",
//         json::required("accepted", &PushResponse::accepted),
//         json::required("duplicates", &PushResponse::duplicates),
//         json::required("next_seq", &PushResponse::next_seq));
//   }
//
// Member presence on reading:
//   required  – must be present; in array form its element must be there.
//   optional  – a std::optional member; absent and null both mean none; in array form its element
//               must be there (null allowed).
//   defaulted – absent keeps the member's initial value; in array form it may be left off the end.
// On writing, every member is written in declared order unless told to leave it out when it is none
// (omit_none).

#include <array>
#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec.hpp"

namespace kiv::json {

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

template <class T, class M>
struct FieldDesc {
  using record_type = T;
  using member_type = M;

  std::string_view key;
  M T::* member;
  Presence presence;
  bool skip_none = false;  // left out on writing when it is none

  constexpr FieldDesc omit_none() const {
    FieldDesc f = *this;
    f.skip_none = true;
    return f;
  }
};

template <class T, class M>
constexpr FieldDesc<T, M> required(std::string_view key, M T::* member) {
  return {key, member, Presence::Required};
}
template <class T, class M>
constexpr FieldDesc<T, M> optional(std::string_view key, M T::* member) {
  static_assert(is_optional_v<M>, "an optional member is a std::optional");
  return {key, member, Presence::Optional};
}
template <class T, class M>
constexpr FieldDesc<T, M> defaulted(std::string_view key, M T::* member) {
  return {key, member, Presence::Defaulted};
}

template <class T, class... F>
struct RecordDesc {
  using record_type = T;
  static constexpr std::size_t size = sizeof...(F);

  std::string_view name;  // after "struct ": "NewEvent", "variant ClientFrame::Hello"
  std::tuple<F...> fields;
};

template <class T, class... M>
constexpr RecordDesc<T, FieldDesc<T, M>...> record(std::string_view name, FieldDesc<T, M>... fields) {
  return {name, {fields...}};
}

template <class D>
inline constexpr bool is_record_desc_v = false;
template <class T, class... F>
inline constexpr bool is_record_desc_v<RecordDesc<T, F...>> = true;

template <class T>
concept Record = requires { describe(tag<T>{}); } && is_record_desc_v<decltype(describe(tag<T>{}))>;

namespace detail {

template <class M>
bool member_is_none(const M& m) {
  if constexpr (is_optional_v<M>) {
    return !m.has_value();
  } else if constexpr (std::is_same_v<M, Value>) {
    return m.is_null();
  } else {
    return false;
  }
}

template <class F>
bool skip_on_write(const F& f, const typename F::member_type& m) {
  return f.skip_none && member_is_none(m);
}

// The place of `key` among `keys`, or N when it is not there.
template <std::size_t N>
std::size_t index_of(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return i;
  }
  return N;
}

// Calls fn(std::get<I>(elements)) for the I that equals i.
template <std::size_t I = 0, class Tuple, class Fn>
void with_element(const Tuple& elements, std::size_t i, Fn&& fn) {
  if constexpr (I < std::tuple_size_v<Tuple>) {
    if (i == I) {
      fn(std::get<I>(elements));
    } else {
      with_element<I + 1>(elements, i, std::forward<Fn>(fn));
    }
  }
}

std::string struct_words(std::string_view name);
std::string length_words(std::string_view name, std::size_t count);
std::string sequence_words(std::size_t count);

}  // namespace detail

template <Record T>
struct Codec<T> {
  static constexpr auto desc = describe(tag<T>{});
  using Desc = std::remove_cvref_t<decltype(desc)>;
  static constexpr std::size_t N = Desc::size;
  static_assert(N <= 64, "records have at most 64 members");

  static const std::string& whole_words() {
    static const std::string s = detail::struct_words(desc.name);
    return s;
  }
  static const std::string& length_words() {
    static const std::string s = detail::length_words(desc.name, N);
    return s;
  }

  static constexpr std::array<std::string_view, N> keys =
      std::apply([](const auto&... f) { return std::array<std::string_view, N>{f.key...}; }, desc.fields);

  static std::size_t find(std::string_view key) { return detail::index_of(keys, key); }

  // Calls fn(field) for the field with index i.
  template <class Fn>
  static void with_field(std::size_t i, Fn&& fn) {
    detail::with_element(desc.fields, i, std::forward<Fn>(fn));
  }

  // After the members: the first required one missing refuses.
  template <class Fail>
  static void finish_members(const std::bitset<N>& seen, Fail&& fail) {
    for (std::size_t i = 0; i < N; ++i) {
      if (seen[i]) continue;
      with_field(i, [&](const auto& f) {
        if (f.presence == Presence::Required) fail("missing field `" + std::string(f.key) + "`");
      });
    }
  }

  // ---- text ----

  static void read(TextReader& r, T& out) {
    auto b = r.peek_ws();
    if (!b) r.eof_value();
    if (*b == '{') {
      r.enter();
      r.eat();
      read_object_body(r, out);
      return;
    }
    if (*b == '[') {
      r.enter();
      r.eat();
      read_array_body(r, out);
      return;
    }
    r.invalid_type(whole_words());
  }

  // After the opening brace: members, the closing brace (consumed before a missing member is
  // reported, so the position lies behind it).
  static void read_object_body(TextReader& r, T& out) {
    std::bitset<N> seen;
    bool first = true;
    std::string_view key;
    while (r.next_key(first, key)) {
      std::size_t i = find(key);
      if (i == N) {
        r.path().push_owned_key(key);
        r.read_colon();
        r.skip_value();
        r.path().pop();
        continue;
      }
      if (seen[i]) {
        r.peek_ws();
        r.data_error("duplicate field `" + std::string(keys[i]) + "`");
      }
      seen[i] = true;
      r.read_colon();
      with_field(i, [&](const auto& f) {
        r.path().push_key(f.key);
        read_nested(r, out.*f.member);
        r.path().pop();
      });
    }
    r.leave();
    r.end_object();
    finish_members(seen, [&](std::string m) { r.data_error(std::move(m)); });
  }

  // After the opening bracket: the members' values in declared order, then the closing bracket;
  // more elements than members are trailing characters.
  static void read_array_body(TextReader& r, T& out) {
    bool first = true;
    bool ended = false;
    for (std::size_t i = 0; i < N; ++i) {
      bool present = !ended && r.next_element(first);
      if (!present) ended = true;
      with_field(i, [&](const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        if (present) {
          r.path().push_index(i);
          read_nested<M>(r, out.*f.member);
          r.path().pop();
        } else if (f.presence != Presence::Defaulted) {
          r.leave();
          r.end_array();
          r.data_error("invalid length " + std::to_string(i) + ", expected " + length_words());
        }
      });
    }
    r.leave();
    r.end_array();
  }

  // ---- tree ----

  static void read_tree(const Value& v, T& out, TreeMode mode) {
    if (v.is_object()) {
      const auto& members = v.get_ref<const Value::object_t&>();
      read_tree_members(members.begin(), members.end(), out, mode);
    } else if (v.is_array()) {
      const auto& elements = v.get_ref<const Value::array_t&>();
      read_tree_elements(elements.data(), elements.size(), out, mode);
    } else {
      tree_invalid_type(v, whole_words());
    }
  }

  // Members as (key, value) pairs in visiting order; skip_key names a member to pass over (a tag).
  template <class It>
  static void read_tree_members(It begin, It end, T& out, TreeMode mode, std::string_view skip_key = {}) {
    std::bitset<N> seen;
    for (It it = begin; it != end; ++it) {
      const std::string& key = it->first;
      if (!skip_key.empty() && key == skip_key) continue;
      std::size_t i = find(key);
      if (i == N) continue;
      if (seen[i]) tree_error("duplicate field `" + std::string(keys[i]) + "`");
      seen[i] = true;
      with_field(i, [&](const auto& f) {
        Codec<typename std::remove_cvref_t<decltype(f)>::member_type>::read_tree(it->second, out.*f.member,
                                                                                 mode);
      });
    }
    finish_members(seen, [](std::string m) { tree_error(std::move(m)); });
  }

  static void read_tree_elements(const Value* elements, std::size_t count, T& out, TreeMode mode) {
    for (std::size_t i = 0; i < N; ++i) {
      with_field(i, [&](const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        if (i < count) {
          Codec<M>::read_tree(elements[i], out.*f.member, mode);
        } else if (f.presence != Presence::Defaulted) {
          tree_error("invalid length " + std::to_string(i) + ", expected " + length_words());
        }
      });
    }
    if (count > N) {
      tree_error(
          "invalid length " + std::to_string(count) + ", expected " +
          (mode == TreeMode::Value ? std::string("fewer elements in array") : detail::sequence_words(N)));
    }
  }

  // ---- query strings ----

  template <class Pairs>
  static void read_query_pairs(const Pairs& pairs, T& out) {
    std::bitset<N> seen;
    for (const auto& [key, value] : pairs) {
      std::size_t i = find(key);
      if (i == N) continue;
      if (seen[i]) tree_error("duplicate field `" + std::string(keys[i]) + "`");
      seen[i] = true;
      with_field(i, [&](const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        try {
          Codec<M>::read_query(value, out.*f.member);
        } catch (ReadFailure& failure) {
          failure.error.path = std::string(f.key);
          throw;
        }
      });
    }
    finish_members(seen, [](std::string m) { tree_error(std::move(m)); });
  }

  // ---- writing ----

  // Members in declared order after an opening brace already written; first tells whether a comma
  // is due before the first member written here.
  static void write_members(std::string& s, const T& v, bool& first) {
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& m = v.*f.member;
                if (detail::skip_on_write(f, m)) return;
                if (!first) s.push_back(',');
                first = false;
                write_string(s, f.key);
                s.push_back(':');
                Codec<typename std::remove_cvref_t<decltype(f)>::member_type>::write(s, m);
              }(),
              ...);
        },
        desc.fields);
  }

  static void write(std::string& s, const T& v) {
    s.push_back('{');
    bool first = true;
    write_members(s, v, first);
    s.push_back('}');
  }

  static void add_members(Value& object, const T& v) {
    auto& members = object.get_ref<Value::object_t&>();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& m = v.*f.member;
                if (detail::skip_on_write(f, m)) return;
                members.insert_or_assign(
                    std::string(f.key),
                    Codec<typename std::remove_cvref_t<decltype(f)>::member_type>::to_value(m));
              }(),
              ...);
        },
        desc.fields);
  }

  static Value to_value(const T& v) {
    Value object = Value::object();
    add_members(object, v);
    return object;
  }
};

}  // namespace kiv::json

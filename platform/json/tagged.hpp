/*
 * Reads and writes a variant as one object whose tag member picks the alternative. Reading text
 * holds the members as values until the closing brace, since the tag may come last, then hands
 * them to the picked record's tree reader; an array hands over what follows its first element. A
 * tree already has its members, so the tag is looked up directly. Both ways fill a local record
 * and assign it to out last, so a refusal leaves out as it was. Writing finds the tag from the
 * type the variant holds.
 */
#pragma once
// Internally tagged variants: an object whose member "type" (the tag) names the variant and whose other
// members are the variant's record. The tag may stand anywhere; the members before it are held as
// values until it is found. In array form the tag is the first element.
//
//   struct ClientFrame : std::variant<Hello, Pull> { using variant::variant; };
//   constexpr auto describe(json::tag<ClientFrame>) {
//     return json::tagged<ClientFrame>("ClientFrame", "type",
//         json::alternative<Hello>("hello"), json::alternative<Pull>("pull"));
//   }
//
// Each alternative is a record (record.hpp) named like "variant ClientFrame::Hello".

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "json/record.hpp"

namespace kiv::json {

template <class A>
struct Alternative {
  using type = A;
  std::string_view tag;
};

template <class A>
constexpr Alternative<A> alternative(std::string_view tag) {
  return {tag};
}

template <class T, class... A>
struct TaggedDesc {
  static constexpr std::size_t size = sizeof...(A);
  std::string_view name;     // "ClientFrame"
  std::string_view tag_key;  // "type"
  std::tuple<Alternative<A>...> alternatives;
};

template <class T, class... A>
constexpr TaggedDesc<T, A...> tagged(std::string_view name, std::string_view tag_key,
                                     Alternative<A>... alts) {
  return {name, tag_key, {alts...}};
}

template <class D>
inline constexpr bool is_tagged_desc_v = false;
template <class T, class... A>
inline constexpr bool is_tagged_desc_v<TaggedDesc<T, A...>> = true;

template <class T>
concept Tagged = requires { describe(tag<T>{}); } && is_tagged_desc_v<decltype(describe(tag<T>{}))>;

template <Tagged T>
struct Codec<T> {
  static constexpr auto desc = describe(tag<T>{});
  static constexpr std::size_t N = std::remove_cvref_t<decltype(desc)>::size;

  // Same order as the alternatives, so an index found here picks its alternative in
  // with_alternative; N stands for no match.
  static constexpr std::array<std::string_view, N> tags = std::apply(
      [](const auto&... a) { return std::array<std::string_view, N>{a.tag...}; }, desc.alternatives);

  static const std::string& whole_words() {
    static const std::string s = "internally tagged enum " + std::string(desc.name);
    return s;
  }
  static std::string missing_tag() { return "missing field `" + std::string(desc.tag_key) + "`"; }

  static std::size_t find(std::string_view s) { return detail::index_of(tags, s); }

  template <class Fn>
  static void with_alternative(std::size_t i, Fn&& fn) {
    detail::with_element(desc.alternatives, i, std::forward<Fn>(fn));
  }

  // The tag value at the reading position: a string naming an alternative.
  static std::size_t read_tag(TextReader& r) {
    auto b = r.peek_ws();
    if (!b) r.eof_value();
    if (*b != '"') r.invalid_type("variant identifier");
    r.eat();
    std::string_view s = r.read_string_body();
    std::size_t i = find(s);
    if (i == N) r.data_error(unknown_variant(s, tags));
    return i;
  }

  // The checks of read_tag, for a tag that is already a Value.
  static std::size_t tree_tag(const Value& v) {
    if (!v.is_string()) tree_invalid_type(v, "variant identifier");
    std::size_t i = find(v.get_ref<const std::string&>());
    if (i == N) tree_error(unknown_variant(v.get_ref<const std::string&>(), tags));
    return i;
  }

  using Members = std::vector<std::pair<std::string, Value>>;

  static void read(TextReader& r, T& out) {
    auto b = r.peek_ws();
    if (!b) r.eof_value();
    if (*b == '{') {
      r.enter();
      r.eat();
      // N doubles as the mark for no tag seen yet, which is how a second tag is told from the
      // first.
      std::size_t which = N;
      Members held;
      bool first = true;
      std::string_view key;
      while (r.next_key(first, key)) {
        if (key == desc.tag_key) {
          if (which != N) {
            r.peek_ws();
            r.data_error("duplicate field `" + std::string(desc.tag_key) + "`");
          }
          r.read_colon();
          which = read_tag(r);
          continue;
        }
        // Copied because the next next_key call assigns key anew, while held keeps the name until
        // the object ends.
        std::string owned(key);
        r.read_colon();
        Value v = r.read_value();
        held.emplace_back(std::move(owned), std::move(v));
      }
      r.leave();
      r.end_object();
      // Checked after the closing brace, since until then a later member could still be the tag.
      if (which == N) r.data_error(missing_tag());
      with_alternative(which, [&](const auto& alt) {
        using A = typename std::remove_cvref_t<decltype(alt)>::type;
        A record{};
        // The held pairs keep the text's order and its repeats, so the record reader still refuses
        // a member given twice. The tag was not put in held, hence there is no key to skip.
        Codec<A>::read_tree_members(held.begin(), held.end(), record, TreeMode::Content);
        out = T(std::move(record));
      });
      return;
    }
    if (*b == '[') {
      r.enter();
      r.eat();
      bool first = true;
      // An empty array has no element to hold the tag; it is closed before the error is raised.
      if (!r.next_element(first)) {
        r.leave();
        r.end_array();
        r.data_error(missing_tag());
      }
      std::size_t which = read_tag(r);
      // Holds the elements without the tag, and lengths are counted that way: ["pull"] leaves it
      // empty, so a first member that must be there is reported as invalid length 0.
      std::vector<Value> rest;
      while (r.next_element(first)) rest.push_back(r.read_value());
      r.leave();
      r.end_array();
      with_alternative(which, [&](const auto& alt) {
        using A = typename std::remove_cvref_t<decltype(alt)>::type;
        A record{};
        Codec<A>::read_tree_elements(rest.data(), rest.size(), record, TreeMode::Content);
        out = T(std::move(record));
      });
      return;
    }
    r.invalid_type(whole_words());
  }

  static void read_tree(const Value& v, T& out, TreeMode mode) {
    if (v.is_object()) {
      const auto& members = v.get_ref<const Value::object_t&>();
      auto t = members.find(std::string(desc.tag_key));
      if (t == members.end()) tree_error(missing_tag());
      std::size_t which = tree_tag(t->second);
      with_alternative(which, [&](const auto& alt) {
        using A = typename std::remove_cvref_t<decltype(alt)>::type;
        A record{};
        // Here the tag is still among the members, so its key is passed over; a record member with
        // that same key would go unread too.
        Codec<A>::read_tree_members(members.begin(), members.end(), record, mode, desc.tag_key);
        out = T(std::move(record));
      });
      return;
    }
    if (v.is_array()) {
      const auto& elements = v.get_ref<const Value::array_t&>();
      if (elements.empty()) tree_error(missing_tag());
      std::size_t which = tree_tag(elements[0]);
      with_alternative(which, [&](const auto& alt) {
        using A = typename std::remove_cvref_t<decltype(alt)>::type;
        A record{};
        // The pointer steps past the tag element; the empty check above keeps size() - 1 from
        // wrapping round.
        Codec<A>::read_tree_elements(elements.data() + 1, elements.size() - 1, record, TreeMode::Content);
        out = T(std::move(record));
      });
      return;
    }
    tree_invalid_type(v, whole_words());
  }

  // Text: the tag first, then the alternative's members in declared order.
  static void write(std::string& s, const T& v) {
    // The cast below hands visit the std::variant base rather than the struct derived from it.
    std::visit(
        [&](const auto& record) {
          using A = std::remove_cvref_t<decltype(record)>;
          s.push_back('{');
          write_string(s, desc.tag_key);
          s.push_back(':');
          write_string(s, tag_of<A>());
          // The tag is already written, so the record's first member needs a comma before it; when
          // no member is written, the brace closes right after the tag.
          bool first = false;
          Codec<A>::write_members(s, record, first);
          s.push_back('}');
        },
        static_cast<const typename T::variant&>(v));
  }

  static Value to_value(const T& v) {
    return std::visit(
        [&](const auto& record) {
          using A = std::remove_cvref_t<decltype(record)>;
          Value object = Codec<A>::to_value(record);
          // Set after the record's members, so the tag wins over a member of the same name.
          object[std::string(desc.tag_key)] = std::string(tag_of<A>());
          return object;
        },
        static_cast<const typename T::variant&>(v));
  }

  // Walks the alternatives at compile time and returns the tag of the first whose type is A; two
  // alternatives of one type would both be written with the first one's tag. A type that is not
  // listed gives an empty tag.
  template <class A, std::size_t I = 0>
  static constexpr std::string_view tag_of() {
    if constexpr (I < N) {
      using Alt = typename std::tuple_element_t<I, std::remove_cvref_t<decltype(desc.alternatives)>>::type;
      if constexpr (std::is_same_v<Alt, A>) {
        return std::get<I>(desc.alternatives).tag;
      } else {
        return tag_of<A, I + 1>();
      }
    } else {
      return {};
    }
  }
};

}  // namespace kiv::json

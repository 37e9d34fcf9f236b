#pragma once
// Commands as records: a plain struct plus one description, from which both the grammar is built and
// the matches are read, so that the two always agree.
//
//   struct Revoke { std::optional<std::string> device_id; };
//   inline auto describe(args::tag<Revoke>) {
//     return args::command<Revoke>("revoke", "Revoke a device and all of its sessions",
//                                  args::positional("device_id", &Revoke::device_id).help("Device UUID"));
//   }
//
// A member's type gives its argument's kind: bool a flag; std::string a text, required unless it has
// a default; std::optional<std::string> an optional text; std::uint32_t and std::uint64_t a number
// in that range (given a default); std::optional of either an optional number;
// std::vector<std::string> a positional of one or more words. The member named by `subcommands` is a
// std::variant of described records, one per subcommand, in the order the help lists them.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kiv-args/grammar.hpp"
#include "kiv-args/help.hpp"
#include "kiv-args/matches.hpp"
#include "kiv-core/env.hpp"

namespace kiv::args {

template <class T>
struct tag {};

namespace detail {

template <ValueKind K, bool Required, std::uint64_t Max = 0>
struct MemberKind {
  static constexpr ValueKind kind = K;
  static constexpr bool required = Required;
  static constexpr std::uint64_t max = Max;
};

template <class M>
struct Member;
template <>
struct Member<bool> : MemberKind<ValueKind::flag, false> {};
template <>
struct Member<std::string> : MemberKind<ValueKind::text, true> {};
template <>
struct Member<std::vector<std::string>> : MemberKind<ValueKind::words, true> {};
template <class N>
  requires std::is_same_v<N, std::uint32_t> || std::is_same_v<N, std::uint64_t>
struct Member<N> : MemberKind<ValueKind::number, true, std::numeric_limits<N>::max()> {
  using number = N;
};
template <class T>
struct Member<std::optional<T>> : Member<T> {
  static_assert(Member<T>::kind == ValueKind::text || Member<T>::kind == ValueKind::number,
                "only texts and numbers are optional");
  static constexpr bool required = false;
};

template <class M>
constexpr Arg arg_of(std::string_view id, bool positional) {
  Arg arg;
  arg.id = id;
  arg.kind = Member<M>::kind;
  arg.positional = positional;
  arg.required = Member<M>::required;
  arg.max = Member<M>::max;
  return arg;
}

}  // namespace detail

template <class R, class M>
struct FieldDesc {
  M R::* member;
  Arg arg;

  constexpr FieldDesc help(std::string_view text) const { return with(&Arg::help, text); }
  constexpr FieldDesc value_name(std::string_view name) const { return with(&Arg::value_name, name); }
  // Filled in when absent, and shown in the help.
  constexpr FieldDesc default_text(std::string_view text) const {
    FieldDesc f = with(&Arg::default_text, text);
    f.arg.required = false;
    return f;
  }
  constexpr FieldDesc hidden_alias(std::string_view name) const { return with(&Arg::hidden_alias, name); }
  constexpr FieldDesc global() const { return with(&Arg::global, true); }

  // A copy with one field of the argument replaced.
  template <class V>
  constexpr FieldDesc with(V Arg::* field, std::type_identity_t<V> value) const {
    FieldDesc f = *this;
    f.arg.*field = std::move(value);
    return f;
  }
};

template <class R, class M>
constexpr FieldDesc<R, M> option(std::string_view id, M R::* member) {
  static_assert(detail::Member<M>::kind != ValueKind::words, "a list of words is a positional");
  return {member, detail::arg_of<M>(id, false)};
}

template <class R, class M>
constexpr FieldDesc<R, M> positional(std::string_view id, M R::* member) {
  static_assert(detail::Member<M>::kind != ValueKind::flag, "a flag is an option");
  return {member, detail::arg_of<M>(id, true)};
}

template <class R, class V>
struct SubcommandsDesc {
  V R::* member;
};

template <class R, class... A>
constexpr SubcommandsDesc<R, std::variant<A...>> subcommands(std::variant<A...> R::* member) {
  return {member};
}

template <class R, class... Items>
struct CommandDesc {
  std::string_view name;
  std::string_view about;
  std::string_view version;
  std::tuple<Items...> items;

  constexpr CommandDesc with_version(std::string_view text) const {
    CommandDesc d = *this;
    d.version = text;
    return d;
  }
};

template <class R, class... Items>
constexpr CommandDesc<R, Items...> command(std::string_view name, std::string_view about, Items... items) {
  return {name, about, {}, {items...}};
}

template <class T>
concept Described = requires { describe(tag<T>{}); };

template <Described R>
Command grammar();

template <Described R>
std::expected<R, std::string> read(Matches& matches);

namespace detail {

template <class R, class M>
void add_item(Command& out, const FieldDesc<R, M>& field) {
  out.args.push_back(field.arg);
}

template <class R, class... A>
void add_item(Command& out, const SubcommandsDesc<R, std::variant<A...>>&) {
  (out.subcommands.push_back(grammar<A>()), ...);
}

// The single text given for the argument, moved out of the matches.
inline std::optional<std::string> take_text(Matches& matches, std::string_view id) {
  auto* value = matches.find(id);
  if (value == nullptr) return std::nullopt;
  auto* texts = std::get_if<std::vector<std::string>>(value);
  if (texts == nullptr || texts->empty()) return std::nullopt;
  return std::move(texts->front());
}

template <class R, class M>
bool read_item(Matches& matches, R& out, const FieldDesc<R, M>& field, std::string& problem) {
  M& member = out.*field.member;
  const std::string_view id = field.arg.id;
  if constexpr (std::is_same_v<M, bool>) {
    auto* value = matches.find(id);
    auto* flag = value ? std::get_if<bool>(value) : nullptr;
    if (flag == nullptr) {
      problem = missing_argument(id);
      return false;
    }
    member = *flag;
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    if (auto* value = matches.find(id)) {
      if (auto* texts = std::get_if<std::vector<std::string>>(value)) member = std::move(*texts);
    }
  } else {
    auto text = take_text(matches, id);
    if (!text) {
      if constexpr (!Member<M>::required) return true;
      problem = missing_argument(id);
      return false;
    }
    if constexpr (Member<M>::kind == ValueKind::text) {
      member = std::move(*text);
    } else {
      auto number = core::parse_u64_text(*text, Member<M>::max);
      if (!number) {
        problem = unreadable_number(field.arg, *text, number.error());
        return false;
      }
      member = static_cast<typename Member<M>::number>(*number);
    }
  }
  return true;
}

template <class R, class... A>
bool read_item(Matches& matches, R& out, const SubcommandsDesc<R, std::variant<A...>>& subs,
               std::string& problem) {
  if (matches.subcommand.empty() || !matches.sub) {
    problem = missing_subcommand();
    return false;
  }
  // True once the named subcommand is found; `problem` then says whether it could be read.
  auto try_one = [&]<class S>(tag<S>) {
    if (describe(tag<S>{}).name != matches.subcommand) return false;
    auto record = read<S>(*matches.sub);
    if (record) {
      out.*subs.member = std::move(*record);
    } else {
      problem = std::move(record.error());
    }
    return true;
  };
  if (!(try_one(tag<A>{}) || ...)) problem = unknown_subcommand(matches.subcommand);
  return problem.empty();
}

}  // namespace detail

// The grammar of the command described for R, its subcommands included.
template <Described R>
Command grammar() {
  const auto desc = describe(tag<R>{});
  Command out{desc.name, desc.about, desc.version, {}, {}};
  std::apply([&](const auto&... item) { (detail::add_item(out, item), ...); }, desc.items);
  return out;
}

// Reads the matches of R's command into R, field by field in declaration order, moving each value out.
// Fails with the usage problem of the first field that cannot be filled (only matches that the
// parser did not produce from R's grammar can fail).
template <Described R>
std::expected<R, std::string> read(Matches& matches) {
  const auto desc = describe(tag<R>{});
  R out{};
  std::string problem;
  const bool ok =
      std::apply([&](const auto&... item) { return (detail::read_item(matches, out, item, problem) && ...); },
                 desc.items);
  if (!ok) return std::unexpected(std::move(problem));
  return out;
}

}  // namespace kiv::args

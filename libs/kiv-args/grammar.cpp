/*
 * Turns argument descriptions into the names users type and read, and answers the name questions
 * that option lookup asks. `shown` and `has_long_name` both build on `long_option`, so the
 * spelling in help and the spelling accepted stay the same.
 */
#include "kiv-args/grammar.hpp"

#include <algorithm>

#include "kiv-core/text.hpp"

namespace kiv::args {

std::string long_option(const Arg& arg) {
  std::string name = "--";
  name += arg.id;
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::string value_name(const Arg& arg) {
  return arg.value_name.empty() ? core::to_upper(arg.id) : std::string(arg.value_name);
}

std::string shown(const Arg& arg) {
  if (arg.positional) {
    if (arg.kind == ValueKind::words) return "<" + value_name(arg) + ">...";
    return arg.required ? "<" + value_name(arg) + ">" : "[" + value_name(arg) + "]";
  }
  if (arg.kind == ValueKind::flag) return long_option(arg);
  return long_option(arg) + " <" + value_name(arg) + ">";
}

bool has_long_name(const Arg& arg, std::string_view name) {
  if (arg.positional) return false;
  // The empty check matters: `--=x` yields an empty name, which would otherwise equal the alias of
  // an argument that has none.
  if (!arg.hidden_alias.empty() && name == arg.hidden_alias) return true;
  return "--" + std::string(name) == long_option(arg);
}

bool shadows(const Command& command, const Arg& global) {
  return std::any_of(command.args.begin(), command.args.end(),
                     [&](const Arg& own) { return !own.positional && own.id == global.id; });
}

}  // namespace kiv::args

#pragma once
// What the parser read from a command line, level by level.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kiv::args {

struct Matches {
  // A flag's state, or the texts given for the argument in command-line order (a default counts as
  // one text given).
  using Value = std::variant<bool, std::vector<std::string>>;

  // By argument id. Every flag is recorded, off when not given; an absent argument without a default
  // has no entry.
  std::vector<std::pair<std::string_view, Value>> values;
  std::string subcommand;        // the chosen subcommand's name; empty: none
  std::unique_ptr<Matches> sub;  // its own values, when one was chosen

  Value* find(std::string_view id) {
    for (auto& [key, value] : values) {
      if (key == id) return &value;
    }
    return nullptr;
  }
};

}  // namespace kiv::args

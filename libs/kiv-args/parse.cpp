/*
 * Turns argv into nested matches in one pass from left to right, or into an Exit that ends the
 * process. Parser keeps a stack of levels, one per command entered, and the deepest one is where
 * words are read. run sorts each word into long option, short option or value; the handlers fill
 * slots in a level, enter a subcommand, or return an Exit that stops the loop. Only after the last
 * word does finish check for missing subcommands and arguments, fill in defaults and move the
 * slots into the result.
 */
#include "kiv-args/parse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "kiv-args/help.hpp"
#include "kiv-core/env.hpp"
#include "kiv-core/text.hpp"

namespace kiv::args {

namespace {

// Falls back to the root command's name when argv is empty, its first entry is null, or the path
// has no file name, as with "/usr/bin/". "/usr/bin/kiv" gives "kiv".
std::string program_name(const Command& root, std::span<const char* const> argv) {
  if (argv.empty() || argv[0] == nullptr) return std::string(root.name);
  auto name = std::filesystem::path(argv[0]).filename().string();
  return name.empty() ? std::string(root.name) : name;
}

// One command of the chosen path and what was read for it so far.
struct Level {
  const Command* command;
  std::string path;
  // An empty slot means "not given": long_option refuses a filled one as a repeat, and finish puts
  // defaults into empty ones only.
  std::vector<std::optional<Matches::Value>> slots;  // beside command->args
  // finish uses this count to tell a bare command, which gets its help, from one that had words
  // but no subcommand.
  std::size_t words = 0;                             // words given after the command's name
  std::size_t next_positional = 0;
  std::string subcommand;
};

// Sizes the slots once, so an index into command.args is valid in both. The level points into the
// grammar, which must outlive it.
Level level_of(const Command& command, std::string path) {
  return {&command, std::move(path), std::vector<std::optional<Matches::Value>>(command.args.size())};
}

class Parser {
 public:
  Parser(const Command& root, std::span<const char* const> argv) : root_(root), argv_(argv) {
    // The root level is there from the start and is not popped, so current() and levels_.front()
    // have an element to refer to.
    levels_.push_back(level_of(root, program_name(root, argv)));
  }

  std::variant<Matches, Exit> run() {
    // Starts at 1, past the program's path; an empty argv skips the loop. Handlers may move next_
    // on themselves when they consume further words.
    for (; next_ < argv_.size(); ++next_) {
      auto word = take_word();
      if (!word) return refuse("invalid UTF-8 was detected");
      // Counted before the word is handled, so a subcommand's name counts for its parent and the
      // new level starts at zero.
      ++levels_.back().words;
      std::optional<Exit> exit;
      // Only the first "--" is dropped. A second one reaches value_word as an ordinary word.
      if (!options_ended_ && *word == "--") {
        options_ended_ = true;
      } else if (!options_ended_ && word->starts_with("--")) {
        exit = long_option(*word);
      } else if (!options_ended_ && word->starts_with("-") && word->size() > 1) {
        exit = short_option(*word);
      } else {
        exit = value_word(*word);
      }
      // The first Exit wins: "--help --bogus" shows the help, while "--bogus --help" is refused,
      // unless the grammar has a "bogus" option.
      if (exit) return std::move(*exit);
    }
    return finish();
  }

 private:
  const Command& root_;
  std::span<const char* const> argv_;
  std::vector<Level> levels_;
  std::size_t next_ = 1;
  bool options_ended_ = false;

  // Looks at the word at next_ without moving on. A null entry reads as an empty word; no value
  // means the bytes are not UTF-8.
  std::optional<std::string_view> take_word() const {
    std::string_view word = argv_[next_] ? argv_[next_] : "";
    if (!core::is_utf8(word)) return std::nullopt;
    return word;
  }

  Level& current() { return levels_.back(); }
  bool at_top() const { return levels_.size() == 1; }

  Exit refuse(std::string_view problem) { return refuse_at(current(), problem); }
  // Takes the level as a parameter because help_subcommand reports against one that is not on the
  // stack, and finish against one that may not be the last.
  static Exit refuse_at(const Level& level, std::string_view problem) {
    return {refusal_text(*level.command, level.path, problem), kRefusedStatus};
  }
  Exit help_of(const Level& level) const { return {help_text(root_, *level.command, level.path), 0}; }

  // The level whose slot the option fills and the option's index there.
  std::optional<std::pair<Level*, std::size_t>> find_option(std::string_view name) {
    // The current command's own options come first, so they win over a global one of the same
    // name.
    auto& own = current().command->args;
    for (std::size_t i = 0; i < own.size(); ++i) {
      if (has_long_name(own[i], name)) return std::pair{&current(), i};
    }
    if (at_top()) return std::nullopt;
    for (std::size_t i = 0; i < root_.args.size(); ++i) {
      const auto& arg = root_.args[i];
      // Below the top, only the root's global arguments are searched, not those of commands in
      // between.
      if (arg.global && has_long_name(arg, name) && !shadows(*current().command, arg)) {
        // A global option fills the root's slot wherever it is written, so giving it once before
        // and once after the subcommand is caught as a repeat.
        return std::pair{&levels_.front(), i};
      }
    }
    return std::nullopt;
  }

  std::optional<Exit> long_option(std::string_view word) {
    std::string_view body = word.substr(2);
    // Splits at the first "=" only: "--name=a=b" gives the name "name" and the value "a=b".
    // "--name=" attaches an empty value, which is not the same as attaching none.
    const auto eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    std::optional<std::string_view> attached;
    if (eq != std::string_view::npos) attached = body.substr(eq + 1);

    // Tested before the grammar's options, so plain "--help" is taken here at every level. With a
    // value attached it goes on to the ordinary lookup.
    if (!attached && name == "help") return help_of(current());
    if (!attached && name == "version" && at_top() && !root_.version.empty())
      return Exit{version_text(root_), 0};

    auto found = find_option(name);
    if (!found) return refuse(fmt::format("unexpected argument '{}' found", word));
    auto& [level, index] = *found;
    const Arg& arg = level->command->args[index];
    auto& slot = level->slots[index];
    if (slot) return refuse(fmt::format("the argument '{}' cannot be used multiple times", shown(arg)));

    if (arg.kind == ValueKind::flag) {
      // Even an empty attached value, as in "--flag=", is refused.
      if (attached)
        return refuse(
            fmt::format("unexpected value '{}' for '--{}' found; no more were expected", *attached, name));
      slot = true;
      return std::nullopt;
    }

    std::string_view value;
    if (attached) {
      // An attached value may begin with "-", which a separate word may not: "--name=-x" gives
      // "-x", but "--name -x" is refused for want of a value.
      value = *attached;
    } else if (next_ + 1 < argv_.size() && is_value(argv_[next_ + 1])) {
      // Moves past the value here so that run does not read it again as a word of its own.
      ++next_;
      auto next_word = take_word();
      if (!next_word) return refuse("invalid UTF-8 was detected");
      ++current().words;
      value = *next_word;
    } else {
      return refuse(fmt::format("a value is required for '{}' but none was supplied", shown(arg)));
    }
    // Checks the number against arg.max while the refusal can still name this level. The slot
    // keeps the text, and read converts it later.
    if (arg.kind == ValueKind::number) {
      if (auto number = core::parse_u64_text(value, arg.max); !number) {
        return refuse(unreadable_number(arg, value, number.error()));
      }
    }
    // A single value is stored as a list of one, the same form that defaults and positionals have,
    // so the reader needs one way to take a text.
    slot = std::vector<std::string>{std::string(value)};
    return std::nullopt;
  }

  static bool is_value(const char* word) {
    std::string_view text = word ? word : "";
    return !text.starts_with("-") || text == "-";
  }

  // Compares the whole word, so short letters cannot be joined: "-hV" is refused.
  std::optional<Exit> short_option(std::string_view word) {
    if (word == "-h") return help_of(current());
    if (word == "-V" && at_top() && !root_.version.empty()) return Exit{version_text(root_), 0};
    return refuse(fmt::format("unexpected argument '{}' found", word));
  }

  std::optional<Exit> value_word(std::string_view word) {
    Level& level = current();
    const Command& command = *level.command;
    // A command with subcommands takes no positionals: each value word is "help", a subcommand's
    // name, or refused.
    if (!command.subcommands.empty()) {
      if (options_ended_) return refuse(fmt::format("unexpected argument '{}' found", word));
      if (word == "help") return help_subcommand();
      auto sub = std::ranges::find(command.subcommands, word, &Command::name);
      if (sub == command.subcommands.end()) return refuse(fmt::format("unrecognized subcommand '{}'", word));
      // The name and path must be written before the push below, which may reallocate levels_ and
      // leave `level` dangling.
      level.subcommand = std::string(word);
      auto path = fmt::format("{} {}", level.path, word);
      levels_.push_back(level_of(*sub, std::move(path)));
      return std::nullopt;
    }

    auto& args = command.args;
    // Steps over options to the next positional, in the order the grammar lists them.
    while (level.next_positional < args.size() && !args[level.next_positional].positional)
      ++level.next_positional;
    if (level.next_positional == args.size())
      return refuse(fmt::format("unexpected argument '{}' found", word));
    const Arg& arg = args[level.next_positional];
    auto& slot = level.slots[level.next_positional];
    // A list of words keeps its turn: next_positional stays put, so "a b c" all land in this slot
    // and no later positional is reached.
    if (arg.kind == ValueKind::words) {
      if (!slot) slot = std::vector<std::string>{};
      std::get<std::vector<std::string>>(*slot).emplace_back(word);
    } else {
      slot = std::vector<std::string>{std::string(word)};
      ++level.next_positional;
    }
    return std::nullopt;
  }

  // `help`, then the names of the subcommands whose help is asked for.
  Exit help_subcommand() {
    // Walks down on a separate level and leaves the stack alone, because the outcome is an Exit
    // whatever follows. "help a b" ends with the help of b under a.
    Level target = level_of(*current().command, current().path);
    for (++next_; next_ < argv_.size(); ++next_) {
      auto word = take_word();
      if (!word) return refuse_at(target, "invalid UTF-8 was detected");
      if (*word == "-h" || *word == "--help") return {help_subcommand_text(target.path), 0};
      if (word->starts_with("-"))
        return refuse_at(target, fmt::format("unexpected argument '{}' found", *word));
      const auto& subs = target.command->subcommands;
      // Where there are subcommands, "help help" describes the help command itself. Under a
      // command without any, "help" is an unrecognized name like any other.
      if (*word == "help" && !subs.empty()) return {help_subcommand_text(target.path), 0};
      auto sub = std::ranges::find(subs, *word, &Command::name);
      if (sub == subs.end()) return refuse_at(target, fmt::format("unrecognized subcommand '{}'", *word));
      target = level_of(*sub, fmt::format("{} {}", target.path, *word));
    }
    return help_of(target);
  }

  std::variant<Matches, Exit> finish() {
    const Level& last = current();
    // Only the last level can lack a subcommand, since naming one is what pushes the next level.
    if (!last.command->subcommands.empty() && last.subcommand.empty()) {
      if (last.words == 0) return Exit{help_text(root_, *last.command, last.path), kRefusedStatus};
      return refuse(missing_subcommand());
    }
    // Goes from the root down and lists every missing argument of the first level that has any.
    // Runs before defaults are filled in, so an argument with a default must not be marked
    // required; FieldDesc::default_text sees to that.
    for (const auto& level : levels_) {
      std::string missing;
      for (std::size_t i = 0; i < level.command->args.size(); ++i) {
        const Arg& arg = level.command->args[i];
        if (arg.required && !level.slots[i]) missing += "\n  " + shown(arg);
      }
      if (!missing.empty())
        return refuse_at(level, "the following required arguments were not provided:" + missing);
    }

    Matches top;
    Matches* out = &top;
    // Builds one Matches per level, each owned by the one before. The slots are moved out, so a
    // Parser can finish only once.
    for (auto& level : levels_) {
      for (std::size_t i = 0; i < level.command->args.size(); ++i) {
        const Arg& arg = level.command->args[i];
        auto& slot = level.slots[i];
        if (!slot && arg.default_text) slot = std::vector<std::string>{std::string(*arg.default_text)};
        // An absent flag becomes false because read_item treats a flag with no value as a missing
        // argument. Other absent arguments are left out of the values.
        if (!slot && arg.kind == ValueKind::flag) slot = false;
        if (slot) out->values.emplace_back(arg.id, std::move(*slot));
      }
      if (!level.subcommand.empty()) {
        out->subcommand = std::move(level.subcommand);
        out->sub = std::make_unique<Matches>();
        out = out->sub.get();
      }
    }
    return top;
  }
};

}  // namespace

std::variant<Matches, Exit> parse(const Command& root, std::span<const char* const> argv) {
  return Parser(root, argv).run();
}

Exit refusal(const Command& root, std::span<const char* const> argv, std::string_view problem) {
  return {refusal_text(root, program_name(root, argv), problem), kRefusedStatus};
}

}  // namespace kiv::args

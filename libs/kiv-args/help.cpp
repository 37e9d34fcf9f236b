/*
 * Builds the texts a user of the command line sees: help pages, usage lines, version and refusals.
 * For a help page, help_text sorts a command's arguments into sections of two-column lines and
 * layout aligns them. The usage line is built in one place and shared by help pages and refusals.
 * The small functions at the end only word a problem; refusal_text puts "error:" and the usage
 * around it.
 */
#include "kiv-args/help.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "kiv-core/text.hpp"

namespace kiv::args {

namespace {

constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

struct Line {
  std::string left;
  std::string right;
};

struct Section {
  std::string_view title;
  std::vector<Line> lines;
};

// The top level's global arguments that `command` takes over from it.
std::vector<const Arg*> inherited(const Command& root, const Command& command) {
  std::vector<const Arg*> out;
  // Compares addresses, so command has to be the root object itself. A copy of it would have its
  // global options taken over from the root as well as listed as its own.
  if (&root == &command) return out;
  for (const auto& arg : root.args) {
    // The pointers lead into root.args and hold only while that vector is unchanged.
    if (arg.global && !shadows(command, arg)) out.push_back(&arg);
  }
  return out;
}

std::string described(const Arg& arg) {
  // With the help "Port" and the default "80" this gives "Port [default: 80]"; without a help text
  // the note stands alone.
  if (!arg.default_text) return std::string(arg.help);
  auto note = fmt::format("[default: {}]", *arg.default_text);
  return arg.help.empty() ? note : fmt::format("{} {}", arg.help, note);
}

Line option_line(const Arg& arg) {
  // Six spaces are the width of "  -h, ", so long options line up under --help.
  return {"      " + shown(arg), described(arg)};
}

std::string layout(std::string_view head, const std::vector<Section>& sections) {
  // One width for all sections, so that their right columns start at the same place. It counts
  // characters, not bytes, to keep non-ASCII names aligned.
  std::size_t width = 0;
  for (const auto& section : sections) {
    for (const auto& line : section.lines) width = std::max(width, core::count_chars(line.left));
  }
  std::string out(head);
  for (const auto& section : sections) {
    // A section without lines gets no title either, so callers can pass all of them.
    if (section.lines.empty()) continue;
    out += fmt::format("\n{}:\n", section.title);
    for (const auto& line : section.lines) {
      if (line.right.empty()) {
        out += line.left + "\n";
      } else {
        // If the longest left text is "      --force" with 13 characters, "  -h, --help" with 12
        // gets one space of padding, then the two that separate the columns.
        out += fmt::format("{}  {}\n", core::pad_right(line.left, width), line.right);
      }
    }
  }
  return out;
}

}  // namespace

std::string usage_line(const Command& command, std::string_view path) {
  std::string out = fmt::format("Usage: {} [OPTIONS]", path);
  // Optional options are covered by [OPTIONS], so only required ones are spelled out. The separate
  // loop for positionals keeps them last, in whatever order the grammar mixes the two.
  for (const auto& arg : command.args) {
    if (!arg.positional && arg.required) out += " " + shown(arg);
  }
  for (const auto& arg : command.args) {
    if (arg.positional) out += " " + shown(arg);
  }
  if (!command.subcommands.empty()) out += " <COMMAND>";
  return out;
}

std::string help_text(const Command& root, const Command& command, std::string_view path) {
  // The sections are filled by index, and the index is also the order on the page.
  std::vector<Section> sections(3);
  sections[0].title = "Commands";
  for (const auto& sub : command.subcommands)
    sections[0].lines.push_back({"  " + std::string(sub.name), std::string(sub.about)});
  // The help subcommand isn't an entry of the grammar, so its line is added by hand, and only
  // where there are subcommands.
  if (!command.subcommands.empty()) sections[0].lines.push_back({"  help", std::string(kHelpAbout)});

  sections[1].title = "Arguments";
  sections[2].title = "Options";
  for (const auto& arg : command.args) {
    if (arg.positional) {
      sections[1].lines.push_back({"  " + shown(arg), described(arg)});
    } else {
      sections[2].lines.push_back(option_line(arg));
    }
  }
  for (const Arg* arg : inherited(root, command)) sections[2].lines.push_back(option_line(*arg));
  sections[2].lines.push_back({"  -h, --help", "Print help"});
  // Needs both: the top level, again told by address, and a version that isn't empty.
  if (&root == &command && !root.version.empty())
    sections[2].lines.push_back({"  -V, --version", "Print version"});

  std::string head;
  if (!command.about.empty()) head = fmt::format("{}\n\n", command.about);
  head += usage_line(command, path) + "\n";
  return layout(head, sections);
}

std::string help_subcommand_text(std::string_view path) {
  return layout(fmt::format("{}\n\nUsage: {} help [COMMAND]...\n", kHelpAbout, path),
                {{"Arguments", {{"  [COMMAND]...", "Print help for the subcommand(s)"}}}});
}

std::string refusal_text(const Command& command, std::string_view path, std::string_view problem) {
  return fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", problem,
                     usage_line(command, path));
}

std::string version_text(const Command& root) {
  return fmt::format("{} {}\n", root.name, root.version);
}

std::string missing_argument(std::string_view id) {
  // Names the argument by its id, as in "device_id", while unreadable_number shows it in its usage
  // form.
  return fmt::format("the following required argument was not provided: {}", id);
}

std::string missing_subcommand() {
  return "a subcommand is required but one was not provided";
}

std::string unknown_subcommand(std::string_view name) {
  return fmt::format("the subcommand '{}' wasn't recognized", name);
}

std::string unreadable_number(const Arg& arg, std::string_view text, std::string_view reason) {
  return fmt::format("invalid value '{}' for '{}': {}", text, shown(arg), reason);
}

}  // namespace kiv::args

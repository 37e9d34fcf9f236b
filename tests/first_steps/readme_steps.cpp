/*
 * Turns the README's text into an ordered list of shell commands and reads or rewrites single
 * commands. The parser makes one pass over the lines, keeping whether it is inside a fenced block,
 * whether that block must still name its terminal, and the command collected so far from continued
 * lines. A text that does not fit this shape throws, so a changed README fails loudly and does not
 * quietly lose steps.
 */
#include "readme_steps.hpp"

#include <regex>
#include <sstream>
#include <stdexcept>

namespace kiv::first_steps::test {

namespace {

std::string trimmed(const std::string& text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool heading(const std::string& line) {
  return line.starts_with("#");
}

}  // namespace

std::vector<Step> first_steps(const std::string& readme) {
  std::istringstream in(readme);
  std::string line;
  while (std::getline(in, line) && line != "## First steps") {
  }
  // The stream has failed only if the loop ran out of lines, which means that the heading was
  // never met.
  if (!in) throw std::runtime_error("the README has no \"## First steps\" section");

  static const std::regex terminal_line(R"(# terminal (\d+)\b.*)");
  std::vector<Step> steps;
  bool in_block = false;
  bool expect_terminal = false;
  int terminal = 0;
  std::string pending;
  while (std::getline(in, line)) {
    // Headings count only outside a block, because inside one a leading "#" is a shell comment.
    // One of any level ends the section, "### Later" too.
    if (!in_block) {
      if (line.starts_with("```")) {
        in_block = true;
        expect_terminal = true;
      } else if (heading(line)) {
        break;
      }
      continue;
    }
    if (line.starts_with("```")) {
      if (!pending.empty()) throw std::runtime_error("a block ends in a continued line: " + pending);
      in_block = false;
      continue;
    }
    std::smatch m;
    // The very first line after the fence must name the terminal; even a blank line there throws.
    if (expect_terminal) {
      if (!std::regex_match(line, m, terminal_line))
        throw std::runtime_error("a block of the first steps names no terminal: " + line);
      terminal = std::stoi(m[1]);
      expect_terminal = false;
      continue;
    }
    std::string text = trimmed(line);
    // Blank and comment lines are dropped only between commands. After a backslash they belong to
    // the command being joined, and a blank one ends it.
    if (pending.empty() && (text.empty() || text.starts_with("#"))) continue;
    if (text.ends_with("\\")) {
      // The backslash goes but the space before it stays, while the next line is trimmed: "kiv
      // send \" and "  hello there" join to "kiv send hello there".
      pending += text.substr(0, text.size() - 1);
      continue;
    }
    Step step;
    step.terminal = terminal;
    step.command = pending + text;
    pending.clear();
    // The marker is left in the command, where the shell takes it as a comment.
    step.until_stopped = step.command.find("# until Ctrl-C") != std::string::npos;
    if (step.command.ends_with("&")) {
      step.background = true;
      step.command = trimmed(step.command.substr(0, step.command.size() - 1));
    }
    steps.push_back(std::move(step));
  }
  if (in_block) throw std::runtime_error("the README's first steps end inside a block");
  if (steps.empty()) throw std::runtime_error("the README's first steps hold no command");
  return steps;
}

std::string substituted(std::string command, const std::vector<std::pair<std::string, std::string>>& with) {
  for (const auto& [from, to] : with) {
    for (auto at = command.find(from); at != std::string::npos; at = command.find(from, at + to.size()))
      command.replace(at, from.size(), to);
  }
  return command;
}

std::string sent_text(const std::string& command) {
  std::istringstream in(command);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  std::size_t at = 0;
  while (at + 1 < words.size() && !(words[at] == "kiv" && words[at + 1] == "send")) ++at;
  if (at + 1 >= words.size()) return {};
  std::string text;
  for (std::size_t i = at + 2; i < words.size(); ++i) {
    // These options take the next word as their value, so both are skipped; other words starting
    // with "--" are skipped alone. `kiv send --conversation "$c" hello --title t back` gives
    // "hello back".
    if (words[i] == "--conversation" || words[i] == "--title" || words[i] == "--server") {
      ++i;
      continue;
    }
    if (words[i].starts_with("--")) continue;
    if (!text.empty()) text += ' ';
    text += words[i];
  }
  return text;
}

}  // namespace kiv::first_steps::test

#include "cli/style.hpp"

#include <fmt/format.h>

#include "cli/terminal_text.hpp"
#include "kiv-core/text.hpp"

namespace kiv::cli {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::size_t kLabelWidth = 12;
constexpr std::size_t kHeaderRule = 56;
constexpr std::size_t kFooterRule = 60;
constexpr std::string_view kBar = "║";

thread_local bool styling_on = false;

// `count` times "═".
std::string rule(std::size_t count) {
  // Pads an empty string to `count` with "═" as the fill; fmt counts the fill as one character
  // although it takes three bytes.
  return fmt::format("{:═<{}}", "", count);
}

}  // namespace

void set_styling(bool on) {
  styling_on = on;
}

std::string paint(Colour colour, std::string_view text) {
  if (!styling_on) return std::string(text);
  return fmt::format("{}{}{}", colour.sequence, text, kReset);
}

std::string style_ok(std::string_view message) {
  return paint(GREEN, "✓ " + std::string(message));
}
std::string style_error(std::string_view message) {
  return paint(RED, "✗ " + std::string(message));
}
std::string style_warn(std::string_view message) {
  return paint(LIGHT_GREEN, "! " + std::string(message));
}

std::string panel_row(std::string_view label, std::string_view value) {
  return paint(LIGHT_GREEN, kBar) + " " + paint(GREEN, core::pad_right(label, kLabelWidth)) + " " +
         std::string(value);
}

void add_safe_row(std::string& out, std::string_view label, std::string_view value) {
  out += panel_row(label, terminal_safe(value));
  out += '\n';
}

std::string panel_line(std::string text) {
  return paint(LIGHT_GREEN, kBar) + " " + text;
}

std::string section_header(std::string_view title) {
  return paint(GREEN, "╔═ KIV // " + core::to_upper(title) + " " + rule(kHeaderRule) + "╗");
}

std::string section_footer() {
  return paint(GREY, "╚" + rule(kFooterRule) + "╝");
}

}  // namespace kiv::cli

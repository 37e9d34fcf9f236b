/*
 * Builds one list of sample lines by calling the styling functions, beside a table of what each
 * must come out as. The style tests pair the two by index, so a new sample needs its golden entry
 * at the same position, and they first check that both have the same length. The samples follow
 * the calling thread's styling switch, so one list serves for both the plain and the styled
 * column.
 */
#include "shapes.hpp"

#include "cli/style.hpp"

namespace kiv::cli::test {

// Labels test the padding by characters: "Gerätename" has 10 characters in 11 bytes and gets two
// spaces, "fingerprints" has exactly 12 and gets none, and "replica cache" has 13 and is kept
// whole, which moves its value one column right. The painted "STOPPED" checks that a value with
// its own colour codes passes through unchanged after the label's span has closed. "straße" grows
// from 6 to 7 letters as "STRASSE" while the rule after it keeps its length.
std::vector<std::string> sample_shapes() {
  return {
      style_ok("done"),
      style_error("kiv: outer: middle: inner"),
      style_warn("centre unreachable"),
      paint(GREEN, "good"),
      paint(GREY, "hint"),
      paint(LIGHT_GREEN, "light"),
      paint(RED, "alarm"),
      panel_row("device", "laptop"),
      panel_row("fingerprints", "ab:cd"),
      panel_row("replica cache", "12 MB"),
      panel_row("Gerätename", "Küche"),
      panel_row("state", paint(RED, "STOPPED")),
      panel_line("free text"),
      section_header("status"),
      section_header(""),
      section_header("straße"),
      section_footer(),
  };
}

// Painted spans are ESC "[38;2;R;G;Bm" ... ESC "[0m"; labels pad to 12 characters inside their span.
const std::vector<GoldenShape> kGoldenShapes = {
    {"✓ done", "\x1b[38;2;91;255;39m✓ done\x1b[0m"},
    {"✗ kiv: outer: middle: inner", "\x1b[38;2;255;60;80m✗ kiv: outer: middle: inner\x1b[0m"},
    {"! centre unreachable", "\x1b[38;2;176;255;145m! centre unreachable\x1b[0m"},
    {"good", "\x1b[38;2;91;255;39mgood\x1b[0m"},
    {"hint", "\x1b[38;2;140;165;140mhint\x1b[0m"},
    {"light", "\x1b[38;2;176;255;145mlight\x1b[0m"},
    {"alarm", "\x1b[38;2;255;60;80malarm\x1b[0m"},
    {"║ device       laptop",
     "\x1b[38;2;176;255;145m║\x1b[0m \x1b[38;2;91;255;39mdevice      \x1b[0m laptop"},
    {"║ fingerprints ab:cd", "\x1b[38;2;176;255;145m║\x1b[0m \x1b[38;2;91;255;39mfingerprints\x1b[0m ab:cd"},
    {"║ replica cache 12 MB",
     "\x1b[38;2;176;255;145m║\x1b[0m \x1b[38;2;91;255;39mreplica cache\x1b[0m 12 MB"},
    {"║ Gerätename   Küche", "\x1b[38;2;176;255;145m║\x1b[0m \x1b[38;2;91;255;39mGerätename  \x1b[0m Küche"},
    {"║ state        STOPPED",
     "\x1b[38;2;176;255;145m║\x1b[0m \x1b[38;2;91;255;39mstate       \x1b[0m "
     "\x1b[38;2;255;60;80mSTOPPED\x1b[0m"},
    {"║ free text", "\x1b[38;2;176;255;145m║\x1b[0m free text"},
    {"╔═ KIV // STATUS ════════════════════════════════════════════════════════╗",
     "\x1b[38;2;91;255;39m╔═ KIV // STATUS ════════════════════════════════════════════════════════╗\x1b[0m"},
    {"╔═ KIV //  ════════════════════════════════════════════════════════╗",
     "\x1b[38;2;91;255;39m╔═ KIV //  ════════════════════════════════════════════════════════╗\x1b[0m"},
    {"╔═ KIV // STRASSE ════════════════════════════════════════════════════════╗",
     "\x1b[38;2;91;255;39m╔═ KIV // STRASSE "
     "════════════════════════════════════════════════════════╗\x1b[0m"},
    {"╚════════════════════════════════════════════════════════════╝",
     "\x1b[38;2;140;165;140m╚════════════════════════════════════════════════════════════╝\x1b[0m"},
};

}  // namespace kiv::cli::test

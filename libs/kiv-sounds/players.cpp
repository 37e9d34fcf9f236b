/*
 * Supplies the two halves of each player's command line, program name and arguments, which must be
 * asked for with the same player.
 */
#include "kiv-sounds/players.hpp"

namespace kiv::sounds {

std::string_view player_program(CuePlayer player) {
  // In the order of CuePlayer.
  static constexpr std::string_view kPrograms[] = {"pw-play", "paplay", "aplay"};
  // The enum value is the index, so reordering CuePlayer means reordering the names.
  return kPrograms[static_cast<std::size_t>(player)];
}

std::vector<std::string> player_arguments(CuePlayer player) {
  // Rate, channel count and sample format must match the synthesised samples, as raw PCM has no
  // header to tell the player.
  switch (player) {
    case CuePlayer::pw_play:
      return {"-a",  "--rate",   "48000", "--channels",   "1",     "--format",
              "s16", "--volume", "0.28",  "--media-role", "alert", "-"};
    case CuePlayer::paplay:
      return {"--raw", "--format=s16le", "--rate=48000", "--channels=1", "--volume=18000", "-"};
    case CuePlayer::aplay:
      return {"-q", "-f", "S16_LE", "-r", "48000", "-c", "1", "-"};
  }
  return {};
}

}  // namespace kiv::sounds

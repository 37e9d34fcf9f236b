#pragma once
// The local audio players a cue can be played through, in the order they are looked for.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::sounds {

enum class CuePlayer : std::uint8_t { pw_play, paplay, aplay };

inline constexpr std::array<CuePlayer, 3> kProbeOrder = {CuePlayer::pw_play, CuePlayer::paplay,
                                                         CuePlayer::aplay};

// The program name, found on PATH; also the player's name in log lines.
std::string_view player_program(CuePlayer player);

// The arguments after the program name that make the player read raw PCM from standard input.
std::vector<std::string> player_arguments(CuePlayer player);

}  // namespace kiv::sounds

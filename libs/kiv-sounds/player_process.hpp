#pragma once
// The audio players as child processes: the probe and the playing of one cue.

#include "kiv-sounds/players.hpp"
#include "kiv-sounds/sound_worker.hpp"
#include "process/command.hpp"

namespace kiv::sounds {

// The player's playback command (its last argument "-" makes it read raw PCM from standard input),
// with the process layer's defaults otherwise: found on PATH, standard streams on the null device.
process::Command player_command(CuePlayer player);

// The worker's output in a program: each probe and each cue starts the player as a child process.
CueOutput& player_processes();

}  // namespace kiv::sounds

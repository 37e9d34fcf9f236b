// kiv: the command line of a device.

#include "cli/entry.hpp"

int main(int argc, char** argv) {
  kiv::cli::cli_main(argc, argv, kiv::cli::program_parts());
}

/*
 * Declares the command line of the service as a grammar bound to the fields of Args, then parses
 * against it. The result is either filled-in settings or an exit with text and status for the
 * caller to act on.
 */
#include "service/args.hpp"

#include "kiv-args/record.hpp"
#include "kiv-core/version.hpp"

namespace kiv::service {

inline auto describe(args::tag<Args>) {
  return args::command<Args>("kiv-service", "Kiv local device service (loopback API for desktop clients)",
                             args::option("bind", &Args::bind)
                                 .default_text(local_client::kDefaultBind)
                                 .help("Address for the loopback-only local API"),
                             args::option("sync_interval_secs", &Args::sync_interval_secs)
                                 .default_text("15")
                                 .help("How often to drain the outbox and replay the central log"),
                             args::option("no_watch", &Args::no_watch)
                                 .help("Disable the WebSocket listener (periodic sync still runs)"))
      .with_version(core::kVersion);
}

std::variant<Args, ParseExit> parse_args(std::span<const char* const> argv) {
  // Built on the first call and kept for later ones.
  static const args::Command grammar = args::grammar<Args>();
  auto parsed = args::parse(grammar, argv);
  if (auto* exit = std::get_if<args::Exit>(&parsed)) return std::move(*exit);
  auto read = args::read<Args>(std::get<args::Matches>(parsed));
  // The words fitted the grammar but a value could not be read into its field.
  if (!read) return args::refusal(grammar, argv, read.error());
  return std::move(*read);
}

}  // namespace kiv::service

#include "service/args.hpp"

#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "kiv-core/env.hpp"
#include "kiv-core/version.hpp"

namespace kiv::service {

namespace {

constexpr std::string_view kName = "kiv-service";
constexpr std::string_view kAbout = "Kiv local device service (loopback API for desktop clients)";

struct Option {
  std::string_view name;   // "--bind"
  std::string_view value;  // "BIND", empty for a flag
  std::string_view help;
  std::string_view default_text;
};

constexpr Option kBind{"--bind", "BIND", "Address for the loopback-only local API", "127.0.0.1:17380"};
constexpr Option kInterval{"--sync-interval-secs", "SYNC_INTERVAL_SECS",
                           "How often to drain the outbox and replay the central log", "15"};
constexpr Option kNoWatch{"--no-watch", "", "Disable the WebSocket listener (periodic sync still runs)", ""};

std::string program_name(std::span<const char* const> argv) {
  if (argv.empty() || argv[0] == nullptr) return std::string(kName);
  auto name = std::filesystem::path(argv[0]).filename().string();
  return name.empty() ? std::string(kName) : name;
}

std::string usage(std::string_view program) { return fmt::format("Usage: {} [OPTIONS]", program); }

std::string shown(const Option& o) {
  return o.value.empty() ? std::string(o.name) : fmt::format("{} <{}>", o.name, o.value);
}

std::string help_text(std::string_view program) {
  struct Line {
    std::string left;
    std::string right;
  };
  const Line lines[] = {
      {"      " + shown(kBind), fmt::format("{} [default: {}]", kBind.help, kBind.default_text)},
      {"      " + shown(kInterval), fmt::format("{} [default: {}]", kInterval.help, kInterval.default_text)},
      {"      " + shown(kNoWatch), std::string(kNoWatch.help)},
      {"  -h, --help", "Print help"},
      {"  -V, --version", "Print version"},
  };
  std::size_t width = 0;
  for (const auto& l : lines) width = std::max(width, l.left.size());
  std::string out = fmt::format("{}\n\n{}\n\nOptions:\n", kAbout, usage(program));
  for (const auto& l : lines) out += fmt::format("{:<{}}  {}\n", l.left, width, l.right);
  return out;
}

ParseExit mistake(std::string_view program, std::string_view problem) {
  return {fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", problem, usage(program)), 2};
}

}  // namespace

std::variant<Args, ParseExit> parse_args(std::span<const char* const> argv) {
  const auto program = program_name(argv);
  Args args;
  bool seen_bind = false;
  bool seen_interval = false;
  bool seen_no_watch = false;

  for (std::size_t i = 1; i < argv.size(); ++i) {
    std::string_view arg = argv[i] ? argv[i] : "";
    if (arg == "-h" || arg == "--help") return ParseExit{help_text(program), 0};
    if (arg == "-V" || arg == "--version") return ParseExit{fmt::format("{} {}\n", kName, core::kVersion), 0};

    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    if (arg.starts_with("--")) {
      if (auto eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        inline_value = arg.substr(eq + 1);
      }
    }

    const Option* option = nullptr;
    bool* seen = nullptr;
    if (name == kBind.name) {
      option = &kBind;
      seen = &seen_bind;
    } else if (name == kInterval.name) {
      option = &kInterval;
      seen = &seen_interval;
    } else if (name == kNoWatch.name) {
      option = &kNoWatch;
      seen = &seen_no_watch;
    } else {
      return mistake(program, fmt::format("unexpected argument '{}' found", arg));
    }
    if (*seen) return mistake(program, fmt::format("the argument '{}' cannot be used multiple times", shown(*option)));
    *seen = true;

    if (option->value.empty()) {
      if (inline_value) {
        return mistake(program,
                       fmt::format("unexpected value '{}' for '{}' found; no more were expected", *inline_value, name));
      }
      args.no_watch = true;
      continue;
    }

    std::string_view value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < argv.size() && argv[i + 1] != nullptr && !std::string_view(argv[i + 1]).starts_with("-")) {
      value = argv[++i];
    } else {
      return mistake(program, fmt::format("a value is required for '{}' but none was supplied", shown(*option)));
    }

    if (option == &kBind) {
      args.bind = std::string(value);
    } else {
      auto number = core::parse_u64_text(value, std::numeric_limits<std::uint64_t>::max());
      if (!number) {
        return mistake(program, fmt::format("invalid value '{}' for '{}': {}", value, shown(*option), number.error()));
      }
      args.sync_interval_secs = *number;
    }
  }
  return args;
}

}  // namespace kiv::service

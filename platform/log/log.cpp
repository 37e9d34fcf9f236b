/*
 * Keeps one spdlog logger per target in a shared registry, all writing to the same stderr sink.
 * The filter text is parsed afresh whenever a level is needed: when a target is first asked for,
 * and for each known target when the filter changes. One mutex guards both the filter and the map,
 * so a logger created during a filter change still ends up with the new levels. Either order of
 * setting the filter and asking for loggers works.
 */
#include "log/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace kiv::log {

namespace {

std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
  if (s == "trace") return spdlog::level::trace;
  if (s == "debug") return spdlog::level::debug;
  if (s == "info") return spdlog::level::info;
  if (s == "warn") return spdlog::level::warn;
  if (s == "error") return spdlog::level::err;
  if (s == "off") return spdlog::level::off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// True when target equals prefix or lies below it ("a::b" below "a").
bool covers(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  // The "::" check keeps "kiv" from covering "kivx", which merely begins with the same letters.
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

// Calls fn(target, level) for each directive: target none for the default, level none when its text
// names no level.
template <class Fn>
void for_each_directive(std::string_view filter, Fn fn) {
  while (!filter.empty()) {
    auto comma = filter.find(',');
    std::string_view d = trim(filter.substr(0, comma));
    filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
    if (d.empty()) continue;
    auto eq = d.find('=');
    auto target = eq == std::string_view::npos ? std::nullopt : std::optional(trim(d.substr(0, eq)));
    fn(target, parse_level(trim(eq == std::string_view::npos ? d : d.substr(eq + 1))));
  }
}

bool valid_filter(std::string_view filter) {
  bool valid = true;
  // One unknown level makes the whole filter invalid, while a filter with no directives counts as
  // valid.
  for_each_directive(filter, [&](auto, auto level) { valid = valid && level.has_value(); });
  return valid;
}

constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v";

struct Registry {
  std::mutex mutex;
  std::string filter = "info";
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  spdlog::sink_ptr sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

spdlog::level::level_enum level_for(std::string_view filter, std::string_view target) {
  spdlog::level::level_enum level = spdlog::level::err;
  // Length of the best matching target plus one; 0 means that none has matched yet, so a default
  // still applies. With "kiv::local=debug,kiv=warn,info", "kiv::local::sync" sets 11 and debug,
  // and neither the 4 of "kiv" nor the later default replaces it. Among equal targets the first
  // wins, among defaults the last.
  std::size_t best = 0;
  for_each_directive(filter, [&](std::optional<std::string_view> t, auto l) {
    if (l && !t && best == 0) level = *l;
    if (l && t && covers(*t, target) && t->size() + 1 > best) {
      best = t->size() + 1;
      level = *l;
    }
  });
  return level;
}

void set_filter(std::string_view filter) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = std::string(filter);
  for (auto& [target, logger] : r.loggers) logger->set_level(level_for(r.filter, target));
}

void init(std::string_view default_filter) {
  const char* env = std::getenv("KIV_LOG");
  // An unset, empty or invalid variable gives way to the default as a whole: "info,http=loud" does
  // not keep its "info".
  set_filter(env && *env && valid_filter(env) ? std::string_view(env) : default_filter);
  spdlog::set_pattern(kPattern, spdlog::pattern_time_type::utc);
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Lookup and insertion share one lock, so concurrent first calls for a target get the same
  // logger.
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  logger->set_level(level_for(r.filter, target));
  logger->set_pattern(kPattern, spdlog::pattern_time_type::utc);
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

}  // namespace kiv::log

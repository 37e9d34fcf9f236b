#include "http/router.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "http/query.hpp"

namespace kiv::http {

namespace {

// Empty segments are kept: "/" gives one empty segment and "/a/" gives "a" and "", which is why a
// trailing slash matters. A path without a leading "/" gives no segments and so matches no route,
// as every pattern has at least one.
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path.front() != '/') return out;
  path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool valid_method(std::string_view m) {
  return !m.empty() &&
         std::ranges::all_of(m, [](char c) { return (c >= 'A' && c <= 'Z') || c == '-' || c == '_'; });
}

bool valid_param_name(std::string_view n) {
  return !n.empty() && std::ranges::all_of(n, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Value of the Allow header of a 405 answer for a path carrying `methods`: HEAD follows GET.
std::string allow_header(const std::vector<std::string>& methods) {
  std::vector<std::string> list;
  for (const auto& m : methods) {
    if (std::ranges::find(list, m) == list.end()) list.push_back(m);
    if (m == "GET" && std::ranges::find(methods, "HEAD") == methods.end()) list.push_back("HEAD");
  }
  return fmt::format("{}", fmt::join(list, ","));
}

}  // namespace

Router& Router::add(std::string_view method, std::string_view pattern, Handler handler,
                    std::vector<Layer> layers) {
  // Only the first fault is kept, and the faulty route is left out; later calls still add theirs.
  auto fail = [&](std::string why) -> Router& {
    if (!error_) error_ = std::move(why);
    return *this;
  };
  if (!valid_method(method)) return fail("invalid method \"" + std::string(method) + "\"");
  if (!handler) return fail("no handler for " + std::string(method) + " " + std::string(pattern));
  if (pattern.empty() || pattern.front() != '/') {
    return fail("path pattern \"" + std::string(pattern) + "\" must begin with \"/\"");
  }

  std::vector<Segment> segments;
  for (auto part : split_segments(pattern)) {
    if (!part.empty() && part.front() == '{') {
      // "{}" fails because the name is empty, and a lone "{" fails on its last character.
      if (part.back() != '}' || !valid_param_name(part.substr(1, part.size() - 2))) {
        return fail("invalid parameter \"" + std::string(part) + "\" in path pattern \"" +
                    std::string(pattern) + "\"");
      }
      segments.push_back({std::string(part.substr(1, part.size() - 2)), true});
    } else {
      if (part.find_first_of("{}") != std::string_view::npos) {
        return fail("invalid segment \"" + std::string(part) + "\" in path pattern \"" +
                    std::string(pattern) + "\"");
      }
      segments.push_back({std::string(part), false});
    }
  }

  // Layers are applied innermost first so that the first one listed runs first.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    // For layers A, B and handler H this builds B around H, then A around that. Each closure owns
    // its layer and `next`, so the reference passed to the layer stays valid while its coroutine
    // is suspended.
    handler = [layer = std::move(*it), next = std::move(handler)](Request& req) { return layer(req, next); };
  }

  // Parameter names are ignored, since "/a/{x}" and "/a/{y}" match the same paths; the differing
  // pattern text is then reported as a conflict.
  auto same_shape = [&](const PathRoute& r) {
    if (r.segments.size() != segments.size()) return false;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (r.segments[i].param != segments[i].param) return false;
      if (!segments[i].param && r.segments[i].text != segments[i].text) return false;
    }
    return true;
  };
  auto existing = std::find_if(paths_.begin(), paths_.end(), same_shape);
  if (existing == paths_.end()) {
    paths_.push_back({std::string(pattern), std::move(segments), {}});
    // push_back may have moved the elements, so the iterator is taken again.
    existing = paths_.end() - 1;
  } else if (existing->pattern != pattern) {
    return fail("path pattern \"" + std::string(pattern) + "\" conflicts with \"" + existing->pattern + "\"");
  }
  for (const auto& m : existing->methods) {
    if (m.method == method)
      return fail("duplicate route " + std::string(method) + " " + std::string(pattern));
  }
  existing->methods.push_back({std::string(method), std::move(handler)});
  return *this;
}

Router& Router::fallback(Handler handler) {
  fallback_ = std::move(handler);
  return *this;
}

const Router::PathRoute* Router::match(const std::vector<std::string_view>& segments) const {
  const PathRoute* best = nullptr;
  for (const auto& route : paths_) {
    if (route.segments.size() != segments.size()) continue;
    bool ok = true;
    for (std::size_t i = 0; i < segments.size() && ok; ++i) {
      const auto& s = route.segments[i];
      // Literals are compared with the still-encoded path, so "/%61" does not match "/a". A
      // parameter refuses an empty segment.
      ok = s.param ? !segments[i].empty() : s.text == segments[i];
    }
    if (!ok) continue;
    if (best == nullptr) {
      best = &route;
      continue;
    }
    // Literal segments win over parameters at the first place where the two patterns differ.
    for (std::size_t i = 0; i < segments.size(); ++i) {
      // For "/a/b", "/a/{x}" beats "/{y}/b" at the first segment, whichever was added first. Two
      // matching routes always differ somewhere in kind, because add() refuses a second route of
      // the same shape.
      if (route.segments[i].param != best->segments[i].param) {
        if (!route.segments[i].param) best = &route;
        break;
      }
    }
  }
  return best;
}

boost::asio::awaitable<Response> Router::handle(Request& req) const {
  auto segments = split_segments(req.path);
  const PathRoute* route = match(segments);
  if (route == nullptr) {
    if (fallback_) co_return co_await fallback_(req);
    co_return Response::empty(404);
  }

  auto chosen = std::ranges::find(route->methods, req.method, &MethodRoute::method);
  if (chosen == route->methods.end() && req.method == "HEAD") {
    chosen = std::ranges::find(route->methods, "GET", &MethodRoute::method);
  }
  if (chosen == route->methods.end()) {
    std::vector<std::string> methods;
    for (const auto& m : route->methods) methods.push_back(m.method);
    auto res = Response::empty(405);
    res.headers.set("Allow", allow_header(methods));
    co_return res;
  }

  req.params.clear();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (route->segments[i].param)
      req.params.push_back({route->segments[i].text, percent_decode(segments[i])});
  }
  co_return co_await chosen->handler(req);
}

}  // namespace kiv::http

/*
 * Turns URL text into the parts needed to connect and to write a request, works out where a
 * redirect leads, and prepares URLs for display. parse_url brings scheme and host to lower case
 * and fills in the default port; same_origin and host_field rely on that and compare plain values.
 * The functions keep no state, and the parsing ones return failures as text.
 */
#include "http/client_url.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <charconv>

#include "http/headers.hpp"
#include "http/query.hpp"

namespace kiv::http {

namespace urls = boost::urls;

namespace {

std::uint16_t default_port(std::string_view scheme) {
  return (scheme == "https" || scheme == "wss") ? 443 : 80;
}

// Changes ASCII letters only and ignores the locale; other bytes pass through.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

std::unexpected<std::string> invalid(std::string_view why) {
  return std::unexpected("invalid URL: " + std::string(why));
}

}  // namespace

std::string UrlTarget::host_field() const {
  // A colon in the host marks an IPv6 address, since parse_url admits none in names. With https,
  // port 443 gives "example.com" and port 8443 gives "example.com:8443".
  if (port != default_port(scheme)) return authority();
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string UrlTarget::authority() const {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::expected<UrlTarget, std::string> parse_url(std::string_view url,
                                                std::initializer_list<std::string_view> schemes) {
  auto parsed = urls::parse_uri(url);
  if (!parsed) {
    // Tells a relative reference such as "/v1/x", which is well formed but lacks a scheme, from
    // text that is no URL at all.
    if (urls::parse_uri_reference(url)) return invalid("relative URL without a base");
    return invalid(parsed.error().message());
  }
  const urls::url_view& u = *parsed;
  UrlTarget t;
  t.scheme = lower(u.scheme());
  if (std::find(schemes.begin(), schemes.end(), t.scheme) == schemes.end()) {
    return invalid("unsupported scheme `" + t.scheme + "`");
  }
  t.secure = t.scheme == "https" || t.scheme == "wss";
  if (!u.has_authority() || u.encoded_host().empty()) return invalid("missing host");
  if (u.has_userinfo()) return invalid("credentials in the URL are not supported");

  switch (u.host_type()) {
    case urls::host_type::ipv4:
      t.host = u.host_ipv4_address().to_string();
      t.host_is_address = true;
      break;
    case urls::host_type::ipv6:
      t.host = u.host_ipv6_address().to_string();
      t.host_is_address = true;
      break;
    case urls::host_type::name:
      t.host = lower(u.host_address());
      // host_address gives the name with percent escapes decoded, so "a%2Fb" arrives as "a/b" and
      // is refused here.
      if (!std::all_of(t.host.begin(), t.host.end(), name_char)) return invalid("unsupported host name");
      break;
    default:
      return invalid("unsupported host");
  }

  t.port = default_port(t.scheme);
  if (u.has_port() && !u.port().empty()) {
    auto text = std::string_view(u.port());
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // 70000 fits the unsigned but not a port; a number too large for the unsigned makes from_chars
    // report an error.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
      return invalid("invalid port");
    }
    t.port = static_cast<std::uint16_t>(value);
  }

  // Taken still encoded, as decoding could turn an escaped "?" or "/" into a separator.
  t.target = std::string(u.encoded_path());
  if (t.target.empty()) t.target = "/";
  if (t.target.front() != '/') return invalid("unsupported path");
  if (u.has_query()) t.target += "?" + std::string(u.encoded_query());
  return t;
}

bool same_origin(const UrlTarget& a, const UrlTarget& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::expected<std::string, std::string> resolve_location(std::string_view base, std::string_view location) {
  auto from = urls::parse_uri(base);
  if (!from) return std::unexpected(std::string("the request URL cannot be a base"));
  auto ref = urls::parse_uri_reference(location);
  if (!ref) return std::unexpected("invalid Location: " + ref.error().message());
  urls::url next;
  if (auto done = urls::resolve(*from, *ref, next); !done) {
    return std::unexpected("invalid Location: " + done.error().message());
  }
  next.remove_fragment();
  return std::string(next.buffer());
}

std::string redact_url(std::string_view url) {
  std::string out(url);
  // Credentials sit between "//" and the last "@" of the authority.
  if (auto start = out.find("//"); start != std::string::npos) {
    auto end = out.find_first_of("/?#", start + 2);
    auto authority =
        std::string_view(out).substr(start + 2, end == std::string::npos ? end : end - start - 2);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) out.replace(start + 2, at, "***");
  }
  if (auto hash = out.find('#'); hash != std::string::npos) out.resize(hash);
  return mask_query_values(out, {"token"});
}

// The result points into the caller's text and is valid only as long as that text. Without "?" or
// "#" it is the whole of it.
std::string_view url_without_query(std::string_view url) {
  return url.substr(0, url.find_first_of("?#"));
}

}  // namespace kiv::http

/*
 * Builds TLS contexts and takes a client stream from a host name to a connected and, where wanted,
 * encrypted channel. Set-ups are shared process-wide through a map of weak pointers keyed by the
 * written-out options, with one mutex around look-up, creation and removal. A connection runs
 * connect_tcp first; a secure one then needs trust_system_roots followed by handshake_tls. One
 * absolute deadline is handed from step to step, so time spent resolving is no longer available
 * for connecting or for the handshake. Network failures come back as ClientError values, with
 * running out of time kept apart from other causes.
 */
#include "http/client_transport.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <map>
#include <mutex>

#include "http/kept_connections.hpp"

namespace kiv::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

Deadline deadline_after(std::chrono::milliseconds limit) {
  // Zero and negative limits both mean no deadline. A limit of 30 s gives a fixed point 30 s from
  // now, which later steps share rather than restart.
  if (limit <= std::chrono::milliseconds::zero()) return std::nullopt;
  return Clock::now() + limit;
}

std::expected<std::shared_ptr<ssl::context>, std::string> make_tls_context(const TlsOptions& options) {
  try {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    // The generic client method negotiates a range of versions; this sets its lower end, so a
    // server that offers nothing newer than TLS 1.1 fails the handshake.
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_compression);
    // An OpenSSL client goes on with an unverified chain by default; with verify_peer a bad chain
    // fails the handshake.
    ctx->set_verify_mode(ssl::verify_peer);
    for (const auto& pem : options.extra_roots) {
      error_code ec;
      ctx->add_certificate_authority(asio::buffer(pem), ec);
      if (ec) return std::unexpected("could not read a trusted certificate: " + error_text(ec));
    }
    return ctx;
  } catch (const std::exception& e) {
    // The context's constructor and its setters without an error_code throw; callers get such
    // failures as text like the others.
    return std::unexpected(std::string("could not set up TLS: ") + e.what());
  }
}

namespace {

// The entries are weak so that the map does not keep a set-up alive: its lifetime is that of the
// holders of the shared pointer.
struct TlsShares {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<const TlsShare>> by_settings;
};

// Never destroyed: a client may outlive the statics.
TlsShares& tls_shares() {
  static auto* shares = new TlsShares;
  return *shares;
}

// The map key. Each PEM text is preceded by its length, so that the borders between texts are
// unambiguous: "ab" with system roots gives "system|2:ab". The order of the extra roots counts, so
// the same roots in another order make a separate set-up.
std::string settings_text(const TlsOptions& options) {
  std::string out = options.system_roots ? "system" : "none";
  for (const auto& pem : options.extra_roots) out += "|" + std::to_string(pem.size()) + ":" + pem;
  return out;
}

}  // namespace

std::expected<void, std::string> TlsShare::trust_system_roots() const {
  if (!system_roots) return {};
  try {
    // A throw leaves the flag unset: the next connection tries again.
    std::call_once(roots_read, [this] { context->set_default_verify_paths(); });
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string("could not read the system's trusted certificates: ") + e.what());
  }
}

// Takes the map's mutex, which is not recursive: the last reference to a share must not be dropped
// by a thread that holds it.
TlsShare::~TlsShare() {
  {
    auto& shares = tls_shares();
    std::lock_guard lock(shares.mutex);
    auto at = shares.by_settings.find(settings);
    // By now this share's own entry has expired. Another thread may have stored a new share under
    // the same settings in the meantime; its entry is not expired and has to stay.
    if (at != shares.by_settings.end() && at->second.expired()) shares.by_settings.erase(at);
  }
  // Placed after the inner block, so the map's mutex is already released while the connections are
  // dropped.
  drop_kept_connections(this);
}

std::expected<std::shared_ptr<const TlsShare>, std::string> shared_tls(const TlsOptions& options) {
  auto settings = settings_text(options);
  auto& shares = tls_shares();
  // Held while the context is built too, so two clients asking at once for the same new settings
  // end up with one share; the second waits and finds it.
  std::lock_guard lock(shares.mutex);
  // Creates an empty entry when there is none, which is why the failure path below erases it
  // again. An expired entry is simply overwritten.
  auto& slot = shares.by_settings[settings];
  if (auto alive = slot.lock()) return alive;
  auto context = make_tls_context(options);
  if (!context) {
    shares.by_settings.erase(settings);
    return std::unexpected(std::move(context.error()));
  }
  auto made = std::make_shared<TlsShare>();
  made->settings = std::move(settings);
  made->context = std::move(*context);
  made->system_roots = options.system_roots;
  slot = made;
  return std::shared_ptr<const TlsShare>(std::move(made));
}

void expire_at(beast::tcp_stream& stream, const Deadline& deadline) {
  if (deadline) {
    stream.expires_at(*deadline);
  } else {
    // An expiry set earlier stays on the stream until replaced, so having no deadline must clear
    // it explicitly.
    stream.expires_never();
  }
}

namespace {

asio::awaitable<std::expected<void, ClientError>> connect_to(beast::tcp_stream& stream,
                                                             const UrlTarget& target,
                                                             const tcp::resolver::results_type& addresses,
                                                             const Deadline& deadline) {
  expire_at(stream, deadline);
  // Tries the addresses in turn under the one expiry: time lost on an address that does not answer
  // is missing for those after it.
  auto [connect_ec, endpoint] = co_await stream.async_connect(addresses, use_tuple);
  if (is_timeout(connect_ec)) {
    co_return error(ClientErrorKind::timeout, "timed out connecting to " + target.authority());
  }
  if (connect_ec) {
    co_return error(ClientErrorKind::connect,
                    "connection to " + target.authority() + " failed: " + error_text(connect_ec));
  }
  co_return std::expected<void, ClientError>{};
}

asio::awaitable<std::expected<void, ClientError>> connect_resolved(beast::tcp_stream& stream,
                                                                   const UrlTarget& target,
                                                                   const Deadline& deadline) {
  using namespace asio::experimental::awaitable_operators;
  tcp::resolver resolver(stream.get_executor());
  // The port is passed as digits, so no service name has to be looked up.
  auto flags = tcp::resolver::numeric_service;
  if (target.host_is_address) flags |= tcp::resolver::numeric_host;
  auto port = std::to_string(target.port);

  error_code ec;
  tcp::resolver::results_type addresses;
  // The stream's expiry does not cover the resolver, so a timer races it. Both sides report errors
  // as values instead of throwing, which makes a failed look-up count as finished: it wins at once
  // rather than waiting for the timer. Index 1 means the timer came first.
  if (deadline) {
    asio::steady_timer timer(stream.get_executor(), *deadline);
    auto first =
        co_await (resolver.async_resolve(target.host, port, flags, use_tuple) || timer.async_wait(use_tuple));
    if (first.index() == 1) {
      co_return error(ClientErrorKind::timeout, "timed out resolving " + target.host);
    }
    std::tie(ec, addresses) = std::get<0>(first);
  } else {
    std::tie(ec, addresses) = co_await resolver.async_resolve(target.host, port, flags, use_tuple);
  }
  if (ec) {
    co_return error(ClientErrorKind::resolve, "could not resolve " + target.host + ": " + error_text(ec));
  }

  co_return co_await connect_to(stream, target, addresses, deadline);
}

}  // namespace

asio::awaitable<std::expected<void, ClientError>> connect_tcp(beast::tcp_stream& stream,
                                                              const UrlTarget& target,
                                                              const Deadline& deadline) {
  error_code ec;
  tcp::resolver::results_type addresses;
  if (target.host_is_address) {
    // An address needs no look-up (the resolver would hand it to a thread of its own and back).
    auto address = asio::ip::make_address(target.host, ec);
    if (!ec)
      addresses = tcp::resolver::results_type::create(tcp::endpoint(address, target.port), target.host,
                                                      std::to_string(target.port));
  }
  // Names arrive here with an empty list, and so does an address text that make_address did not
  // accept.
  if (addresses.empty()) co_return co_await connect_resolved(stream, target, deadline);
  co_return co_await connect_to(stream, target, addresses, deadline);
}

asio::awaitable<std::expected<void, ClientError>> handshake_tls(TlsStream& stream, const UrlTarget& target,
                                                                const Deadline& deadline) {
  auto fail = [&](std::string why) {
    return error(ClientErrorKind::tls, "TLS handshake with " + target.authority() + " failed: " + why);
  };
  SSL* native = stream.native_handle();
  // SNI carries host names, not addresses, so it is left out for an address target.
  if (!target.host_is_address && SSL_set_tlsext_host_name(native, target.host.c_str()) != 1) {
    co_return fail("the server name cannot be sent");
  }
  X509_VERIFY_PARAM* param = SSL_get0_param(native);
  // A certificate for "f*.example.com" does not match "foo.example.com"; one for "*.example.com"
  // still does.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // The expected name becomes part of the chain verification, so a mismatch fails the handshake
  // itself; it must therefore be set before the handshake starts. Length 0 lets OpenSSL measure
  // the string.
  int named = target.host_is_address ? X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str())
                                     : X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), 0);
  if (named != 1) co_return fail("the host name cannot be checked");
  stream.set_verify_mode(ssl::verify_peer);

  expire_at(beast::get_lowest_layer(stream), deadline);
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, use_tuple);
  if (is_timeout(ec)) {
    co_return error(ClientErrorKind::timeout, "timed out in the TLS handshake with " + target.authority());
  }
  if (ec) {
    // The stream's error only tells that verification failed; the verify result holds the reason,
    // such as an expired certificate. When it is X509_V_OK the handshake failed for something else
    // and the stream's error is used.
    long verified = SSL_get_verify_result(native);
    if (verified != X509_V_OK) {
      co_return fail(std::string("certificate verify failed: ") + X509_verify_cert_error_string(verified));
    }
    co_return fail(error_text(ec));
  }
  co_return std::expected<void, ClientError>{};
}

bool is_timeout(const error_code& ec) {
  return ec == beast::error::timeout;
}

std::string error_text(const error_code& ec) {
  return ec.message();
}

}  // namespace kiv::http::detail

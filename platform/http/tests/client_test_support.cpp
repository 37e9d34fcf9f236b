/*
 * Gives client tests something real to connect to on the loopback interface: a TLS server with
 * freshly made certificates, and a port that refuses connections. OpenSSL builds the authority and
 * two server certificates in memory, and they are handed out as PEM text. The server runs an
 * io_context on one thread, with one coroutine accepting and another for each connection, which
 * answers a single request or becomes a WebSocket echo. Its constructor listens before it starts
 * the thread, so a client may connect as soon as it returns.
 */
#include "client_test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <stdexcept>

namespace kiv::http::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

// Owns the key and frees it once, so it is passed by reference and must not be copied. The member
// is initialized before the constructor body, which is why the check there sees the result.
struct Key {
  EVP_PKEY* p = EVP_EC_gen("P-256");
  Key() { check(p != nullptr, "key generation"); }
  ~Key() { EVP_PKEY_free(p); }
};

struct Cert {
  X509* x = X509_new();
  ~Cert() { X509_free(x); }
};

// X509_add_ext stores a copy, so the extension made here is still ours to free; -1 appends it at
// the end.
void add_ext(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by `issuer` (self-signed when null); `names` is a subjectAltName.
void make_cert(Cert& cert, Key& key, const char* cn, long serial, const Cert* issuer, Key* issuer_key,
               const char* names) {
  X509* x = cert.x;
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Valid from one hour ago until 24 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key.p);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // The name is copied. Without an issuer the certificate names its own subject, which makes it
  // self-signed.
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->x) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The extensions below are computed from these two certificates: "hash" digests the subject's
  // public key, so the key must be set by now, and "keyid:always" copies the issuer's key
  // identifier, so the issuer must have been finished earlier.
  X509V3_set_ctx(&ctx, issuer ? issuer->x : x, x, nullptr, nullptr, 0);
  add_ext(x, &ctx, NID_subject_key_identifier, "hash");
  if (issuer) {
    add_ext(x, &ctx, NID_authority_key_identifier, "keyid:always");
    add_ext(x, &ctx, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(x, &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(x, &ctx, NID_ext_key_usage, "serverAuth");
    add_ext(x, &ctx, NID_subject_alt_name, names);
  } else {
    add_ext(x, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Comes last, because the signature covers all fields and extensions set above. X509_sign
  // returns the signature's size, hence the test for more than zero.
  check(X509_sign(x, issuer_key ? issuer_key->p : key.p, EVP_sha256()) > 0, "signing");
}

std::string pem_of(const std::function<int(BIO*)>& write) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(write(bio) == 1, "PEM output");
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the text is copied out before the BIO is freed.
  long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

std::string cert_pem(const Cert& c) {
  return pem_of([&](BIO* b) { return PEM_write_bio_X509(b, c.x); });
}

std::string key_pem(const Key& k) {
  // With no cipher and no passphrase the key is written unencrypted, and loading it needs no
  // prompt.
  return pem_of(
      [&](BIO* b) { return PEM_write_bio_PrivateKey(b, k.p, nullptr, nullptr, 0, nullptr, nullptr); });
}

TestPki make_pki() {
  Key ca_key, server_key, other_key;
  Cert ca, server, other;
  make_cert(ca, ca_key, "kiv test authority", 1, nullptr, nullptr, nullptr);
  make_cert(server, server_key, "127.0.0.1", 2, &ca, &ca_key, "IP:127.0.0.1,DNS:localhost");
  make_cert(other, other_key, "elsewhere.test", 3, &ca, &ca_key, "DNS:elsewhere.test");
  return {cert_pem(ca), cert_pem(server), key_pem(server_key), cert_pem(other), key_pem(other_key)};
}

asio::awaitable<void> echo_websocket(beast::ssl_stream<beast::tcp_stream> stream,
                                     bhttp::request<bhttp::string_body> req) {
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(stream));
  // Lifts the ten-second deadline set in serve(), which would otherwise cut off a longer session.
  beast::get_lowest_layer(ws).expires_never();
  // The upgrade request has already been read from the stream, so it is passed in rather than
  // awaited again.
  auto [ec] = co_await ws.async_accept(req, use_tuple);
  while (!ec) {
    beast::flat_buffer buffer;
    auto [read_ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (read_ec) break;
    // Replies with the same kind of message as received, text or binary.
    ws.text(ws.got_text());
    std::tie(ec, n) = co_await ws.async_write(buffer.data(), use_tuple);
  }
}

asio::awaitable<void> serve(tcp::socket socket, ssl::context& ctx) {
  beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), ctx);
  // One deadline for handshake, request and reply together, so a client that goes silent does not
  // hold the coroutine forever.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
  if (ec) co_return;
  beast::flat_buffer buffer;
  bhttp::request<bhttp::string_body> req;
  auto [read_ec, n] = co_await bhttp::async_read(stream, buffer, req, use_tuple);
  if (read_ec) co_return;
  if (websocket::is_upgrade(req)) {
    co_await echo_websocket(std::move(stream), std::move(req));
    co_return;
  }
  bhttp::response<bhttp::string_body> res(bhttp::status::ok, 11);
  res.set(bhttp::field::content_type, "text/plain");
  res.body() = "secure hello";
  res.keep_alive(false);
  // Must follow the body: it sets Content-Length from it, here 12.
  res.prepare_payload();
  co_await bhttp::async_write(stream, res, use_tuple);
  // Sends the TLS close notification, by which the client can tell a finished reply from a
  // truncated one.
  co_await stream.async_shutdown(use_tuple);
}

}  // namespace

// Built on the first call and shared by the whole process; initialization of a local static is
// thread-safe, and the reference stays valid until exit.
const TestPki& test_pki() {
  static const TestPki pki = make_pki();
  return pki;
}

struct TlsTestServer::Impl {
  asio::io_context io;
  ssl::context ctx{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  asio::awaitable<void> accept_loop() {
    while (true) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket), ctx), asio::detached);
    }
  }
};

TlsTestServer::TlsTestServer(const std::string& cert_pem, const std::string& key_pem)
    : impl_(std::make_unique<Impl>()) {
  impl_->ctx.use_certificate_chain(asio::buffer(cert_pem));
  impl_->ctx.use_private_key(asio::buffer(key_pem), ssl::context::pem);
  // Port 0 lets the system pick a free one. It is read back and stored below before the thread
  // starts, so port() needs no lock.
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.bind(at);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts, because run() returns at once when the io_context has no
  // work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

TlsTestServer::~TlsTestServer() {
  // stop() makes run() return without waiting for open connections. The join must come before
  // impl_ is released, as the thread still uses it.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t TlsTestServer::port() const {
  return impl_->port;
}

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("could not bind a refusing port");
  }
  // The bind asked for port 0, so the number the system chose is read back into `addr`, in network
  // byte order.
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kiv::http::testing

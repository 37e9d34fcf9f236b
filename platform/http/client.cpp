/*
 * Sends HTTP/1.1 requests over plain TCP or TLS and hands out the reply as a stream or as a whole.
 * Client::open runs open_on_strand on a strand of its own, which takes a kept connection or makes
 * a new one and runs exchange once or twice per redirect hop, up to the final reply's head. The
 * ClientStream it gives then pulls the body through next_on_strand on the same strand, and fetch
 * is open followed by read_all. At the body's end the connection goes back for later requests or
 * is closed.
 */
#include "http/client.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <exception>
#include <variant>

#include "http/client_transport.hpp"
#include "http/client_url.hpp"
#include "http/kept_connections.hpp"
#include "http/token.hpp"

namespace kiv::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using detail::Clock;
using detail::Deadline;
using detail::error;
using detail::TlsStream;
using detail::use_tuple;

// Held through shared pointers to const, so a request under way, or a stream that keeps
// connections, holds it alive without the Client.
struct Client::Shared {
  ClientOptions options;
  std::shared_ptr<const detail::TlsShare> tls;  // shared with the clients of the same TLS settings
  std::shared_ptr<spdlog::logger> log;
};

using detail::Stream;

// One connection and the one reply read from it. Each hop and each resend makes a new Impl, so no
// parser state, buffered bytes or headers carry over between replies.
struct ClientStream::Impl {
  // `kept`: the stream is a connection kept from an earlier request.
  Impl(asio::any_io_executor ex, std::shared_ptr<asio::ssl::context> context, Stream given, bool kept)
      : strand(ex), tls(std::move(context)), stream(std::move(given)), reused(kept) {
    parser.header_limit(64 * 1024);
    // Beast's default limit would end a large reply with an error. The size is capped in
    // read_all_on_strand instead, so a caller of next has to do its own counting.
    parser.body_limit(boost::none);
  }

  static Stream make_stream(asio::any_io_executor ex, asio::ssl::context& context, bool secure) {
    if (secure) return Stream(std::in_place_type<TlsStream>, ex, context);
    return Stream(std::in_place_type<beast::tcp_stream>, ex);
  }

  // The TCP stream under either alternative, so that expiry and closing work the same with and
  // without TLS.
  beast::tcp_stream& lowest() {
    return std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); }, stream);
  }

  void close() {
    // finish has moved the stream out by then, and what is left here must not be shut down or
    // closed.
    if (kept_away) return;
    error_code ec;
    lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    lowest().socket().close(ec);
  }

  // At the body's end: the connection goes back to the client when it keeps connections and the
  // server left it open with nothing more in it, else it is closed.
  void finish() {
    if (kept_away) return;
    // The buffer is not handed over with the stream, so bytes read past this reply would be
    // missing from the next one. keep_alive() judges by the reply's version and Connection field,
    // and is false when the body ends only with the connection.
    if (keep && parser.keep_alive() && buffer.size() == 0 && lowest().socket().is_open()) {
      // Filed under the TLS share's address and the origin, the two values open_on_strand passes
      // to take_kept_connection. The context travels along because the stream needs it for as long
      // as it lives.
      detail::KeptEntry entry{keep->tls.get(), origin, Clock::now() + keep->options.keep_alive_idle, tls,
                              std::move(stream)};
      kept_away = true;
      detail::keep_connection(strand, std::move(entry), keep->options.keep_alive);
      return;
    }
    close();
  }

  asio::any_io_executor strand;
  // Members are destroyed in reverse order, so it has to stay declared above the stream.
  std::shared_ptr<asio::ssl::context> tls;  // outlives the stream
  Stream stream;
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::buffer_body> parser;
  Deadline deadline;
  unsigned status = 0;
  std::string reason;
  Headers headers;
  std::string url;
  // The first body error; next_on_strand gives it again on every later call instead of reading the
  // closed connection.
  std::optional<ClientError> failure;
  std::shared_ptr<const Client::Shared> keep;  // the client, when it keeps connections
  std::string origin;
  bool reused = false;     // a kept connection
  bool kept_away = false;  // the stream went back to the client
};

namespace {

using ImplPtr = std::shared_ptr<ClientStream::Impl>;

constexpr std::size_t kReadRoom = 64 * 1024;

// Fields that name the host, frame the body or govern the connection. exchange adds the caller's
// fields with insert, which appends, so a Host let through here would go out as a second one.
bool own_field(std::string_view name) {
  constexpr std::string_view own[] = {"Host", "Content-Length", "Transfer-Encoding", "Connection", "Upgrade"};
  return std::ranges::any_of(own, [&](std::string_view o) { return iequals(name, o); });
}

// The request's fields after the client's defaults, or why one cannot be sent. The value is never
// quoted: it may be a credential.
std::expected<Headers, ClientError> request_fields(const ClientOptions& options,
                                                   const ClientRequest& request) {
  if (!is_token(request.method)) return error(ClientErrorKind::invalid_request, "invalid method");
  Headers all = options.default_headers;
  for (const auto& f : request.headers.fields) all.add(f.name, f.value);
  // The client's defaults are checked too, on each request, because create takes the options
  // unchecked.
  for (const auto& f : all.fields) {
    // Comes first, so the messages below quote only names that passed as tokens.
    if (!is_token(f.name)) return error(ClientErrorKind::invalid_request, "invalid header name");
    if (own_field(f.name)) {
      return error(ClientErrorKind::invalid_request, "header `" + f.name + "` is set by the client");
    }
    if (!is_field_value(f.value)) {
      return error(ClientErrorKind::invalid_request, "invalid value for header `" + f.name + "`");
    }
  }
  return all;
}

// Other 3xx statuses, such as 300 and 304, reach the caller as final replies.
bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Methods whose request may go out twice without changing what the server does.
bool may_send_again(std::string_view method) {
  // POST and PATCH are absent because the server may have acted on the first copy before the
  // connection failed. The match is case-sensitive, so "get" gets no second try.
  constexpr std::string_view methods[] = {"GET", "HEAD", "PUT", "DELETE", "OPTIONS"};
  return std::ranges::find(methods, method) != std::end(methods);
}

bool sends_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// One request, on a new connection unless the stream is a kept one, up to the reply's head.
asio::awaitable<std::expected<void, ClientError>> exchange(ClientStream::Impl& s, const UrlTarget& target,
                                                           const ClientOptions& options,
                                                           const std::string& method, const Headers& fields,
                                                           const std::string& body) {
  // A kept connection is already connected and, for https, past its handshake.
  if (!s.reused) {
    auto connected = co_await detail::connect_tcp(s.lowest(), target, s.deadline);
    if (!connected) co_return std::unexpected(connected.error());
    if (auto* tls = std::get_if<TlsStream>(&s.stream)) {
      auto secured = co_await detail::handshake_tls(*tls, target, s.deadline);
      if (!secured) co_return std::unexpected(secured.error());
    }
  }

  bhttp::request<bhttp::string_body> req;
  req.method_string(method);
  req.target(target.target);
  req.version(11);
  req.set(bhttp::field::host, target.host_field());
  if (!options.user_agent.empty()) req.set(bhttp::field::user_agent, options.user_agent);
  // insert keeps every value of a repeated name, where set would leave just the last.
  for (const auto& f : fields.fields) req.insert(f.name, f.value);
  if (!fields.contains("Accept")) req.set(bhttp::field::accept, "*/*");
  // An empty POST goes through prepare_payload as well, so that it states Content-Length: 0; a GET
  // without a body states no length.
  if (!body.empty() || sends_body(method)) {
    req.body() = body;
    req.prepare_payload();
  }
  // A kept stream skipped the connecting steps above, so this is where it gets this request's
  // deadline. next_on_strand sets no expiry of its own.
  detail::expire_at(s.lowest(), s.deadline);
  auto [write_ec, written] =
      co_await std::visit([&](auto& stream) { return bhttp::async_write(stream, req, use_tuple); }, s.stream);
  if (detail::is_timeout(write_ec)) {
    co_return error(ClientErrorKind::timeout, "timed out sending the request to " + target.authority());
  }
  if (write_ec) {
    co_return error(ClientErrorKind::transport, "could not send the request to " + target.authority() + ": " +
                                                    detail::error_text(write_ec));
  }

  // A reply to HEAD may state a Content-Length but has no body; without this the parser would wait
  // for bytes that never come.
  if (method == "HEAD") s.parser.skip(true);
  // Beast reads no more than the buffer's free room (at least 512 bytes) at a time: room for large reads.
  s.buffer.reserve(kReadRoom);
  auto [read_ec, read] = co_await std::visit(
      [&](auto& stream) { return bhttp::async_read_header(stream, s.buffer, s.parser, use_tuple); },
      s.stream);
  if (detail::is_timeout(read_ec)) {
    co_return error(ClientErrorKind::timeout, "timed out waiting for the reply from " + target.authority());
  }
  if (read_ec) {
    co_return error(ClientErrorKind::transport, "could not read the reply from " + target.authority() + ": " +
                                                    detail::error_text(read_ec));
  }
  co_return std::expected<void, ClientError>{};
}

// Sends the request, following redirects, and gives the connection holding the final reply's head.
asio::awaitable<std::expected<ImplPtr, ClientError>> open_on_strand(
    std::shared_ptr<const Client::Shared> shared, ClientRequest request, asio::any_io_executor strand) {
  const auto& options = shared->options;
  auto fields = request_fields(options, request);
  if (!fields) co_return std::unexpected(fields.error());
  // Worked out once and given to each connection below, so all hops and resends draw on the same
  // time.
  auto deadline = detail::deadline_after(request.timeout.value_or(options.timeout));
  auto target = parse_url(request.url, {"http", "https"});
  if (!target) co_return error(ClientErrorKind::invalid_url, target.error());

  std::string method = request.method;
  std::string url = request.url;
  for (unsigned hops = 0;; ++hops) {
    std::string origin = target->scheme + "://" + target->authority();
    // The service is made by the first connection kept, after its socket's own services: it is then
    // shut down before them.
    auto kept = options.keep_alive > 0
                    ? detail::take_kept_connection(asio::query(strand, asio::execution::context),
                                                   shared->tls.get(), origin)
                    : std::nullopt;
    if (target->secure) {
      // Done before the context serves this hop, and only for https, so trouble with the system
      // roots cannot fail a plain http request.
      if (auto roots = shared->tls->trust_system_roots(); !roots)
        co_return error(ClientErrorKind::tls, roots.error());
    }
    const auto& tls = shared->tls->context;
    // The request's connection: the kept one given, else a new one.
    auto connection = [&](std::optional<Stream> given) {
      bool reused = given.has_value();
      auto stream =
          reused ? std::move(*given) : ClientStream::Impl::make_stream(strand, *tls, target->secure);
      auto impl = std::make_shared<ClientStream::Impl>(strand, tls, std::move(stream), reused);
      impl->deadline = deadline;
      if (options.keep_alive > 0) {
        impl->keep = shared;
        impl->origin = origin;
      }
      return impl;
    };
    auto s = connection(std::move(kept));
    auto sent = co_await exchange(*s, *target, options, method, *fields, request.body);
    // The second try is on a new connection, so a hop sends its request at most twice. A timeout
    // is final, since the second try would have the same deadline.
    if (!sent && s->reused && sent.error().kind == ClientErrorKind::transport && may_send_again(method)) {
      // The server may have closed the kept connection as the request went out: once more, afresh.
      s->close();
      s = connection(std::nullopt);
      sent = co_await exchange(*s, *target, options, method, *fields, request.body);
    }
    if (!sent) co_return std::unexpected(sent.error());

    const auto& head = s->parser.get();
    s->status = head.result_int();
    auto location = head[bhttp::field::location];
    // Beast gives an empty value for an absent field, so a redirect without a Location also ends
    // here as the final reply.
    if (!options.follow_redirects || !is_redirect(s->status) || location.empty()) {
      s->reason = std::string(head.reason());
      for (const auto& f : head) s->headers.add(std::string(f.name_string()), std::string(f.value()));
      s->url = url;
      co_return s;
    }

    // hops is the number of redirects already followed. With max_redirects 2, those met at hops 0
    // and 1 are followed and one at hops 2 is an error; with 0 the first one is.
    if (hops == options.max_redirects) {
      co_return error(ClientErrorKind::redirect,
                      "too many redirects (more than " + std::to_string(options.max_redirects) + ")");
    }
    // A relative Location is resolved against this hop's URL, not the one first asked for.
    auto next = resolve_location(url, std::string_view(location.data(), location.size()));
    if (!next) co_return error(ClientErrorKind::redirect, "could not follow a redirect: " + next.error());
    auto next_target = parse_url(*next, {"http", "https"});
    if (!next_target) {
      co_return error(ClientErrorKind::redirect, "could not follow a redirect: " + next_target.error());
    }
    // Credentials go only where they were meant to go.
    if (!same_origin(*target, *next_target)) {
      // They are gone for all later hops, even one that leads back to the first origin. Defaults
      // of the client are dropped as well, since both sorts were merged into these fields.
      for (auto name : {"Authorization", "Cookie", "Proxy-Authorization"}) fields->remove(name);
    }
    // A 303 turns every method but HEAD into GET, while 301 and 302 (the only redirects up to 302)
    // do so for POST alone. So a PUT answered with 302 stays a PUT and keeps its body, as any
    // method does on 307 and 308.
    bool to_get = s->status == 303 ? method != "HEAD" : (s->status <= 302 && method == "POST");
    if (to_get) {
      method = "GET";
      request.body.clear();
      fields->remove("Content-Type");
    }
    shared->log->debug("http client: {} redirected ({}) to {}", redact_url(url), s->status,
                       redact_url(*next));
    // The redirect's own body was never read, so the connection cannot serve another request.
    s->close();
    url = std::move(*next);
    target = std::move(next_target);
  }
}

// A timeout here has the kind body, unlike one in exchange, which has the kind timeout.
ClientError body_error(const error_code& ec) {
  if (detail::is_timeout(ec)) return {ClientErrorKind::body, "timed out reading the body"};
  if (ec == bhttp::error::partial_message) {
    return {ClientErrorKind::body, "the connection closed before the end of the body"};
  }
  return {ClientErrorKind::body, "could not read the body: " + detail::error_text(ec)};
}

asio::awaitable<std::expected<std::optional<std::string>, ClientError>> next_on_strand(ImplPtr s) {
  if (s->failure) co_return std::unexpected(*s->failure);
  std::array<char, 16 * 1024> chunk;
  // Already done for a reply without a body, such as one to HEAD, which then gives the end at
  // once.
  while (!s->parser.is_done()) {
    s->parser.get().body().data = chunk.data();
    s->parser.get().body().size = chunk.size();
    auto [ec, n] = co_await std::visit(
        [&](auto& stream) { return bhttp::async_read_some(stream, s->buffer, s->parser, use_tuple); },
        s->stream);
    // Beast reports need_buffer when the chunk is full and more body follows. That is no failure:
    // the bytes are counted below and the next call brings a fresh chunk.
    if (ec == bhttp::error::need_buffer) ec = {};
    // The parser lowers size to the room left: 16000 left of 16384 means 384 bytes arrived.
    auto got = chunk.size() - s->parser.get().body().size;
    if (ec) {
      s->failure = body_error(ec);
      s->close();
      co_return std::unexpected(*s->failure);
    }
    // A read can yield framing alone, such as a chunk's size line; the loop then reads on rather
    // than give an empty piece.
    if (got > 0) co_return std::string(chunk.data(), got);
  }
  // Calling again after the end is harmless, as finish returns early for a stream handed back and
  // close ignores errors.
  s->finish();
  co_return std::optional<std::string>{};
}

asio::awaitable<std::expected<std::string, ClientError>> read_all_on_strand(ImplPtr s, std::size_t limit) {
  std::string body;
  while (true) {
    auto piece = co_await next_on_strand(s);
    if (!piece) co_return std::unexpected(piece.error());
    if (!*piece) co_return body;
    // body never grows past limit, so the subtraction cannot wrap. With limit 10 and 8 bytes held,
    // a piece of 2 fits and one of 3 is refused before it is appended.
    if ((*piece)->size() > limit - body.size()) {
      s->failure = ClientError{ClientErrorKind::body, "the body exceeds " + std::to_string(limit) + " bytes"};
      s->close();
      co_return std::unexpected(*s->failure);
    }
    body += **piece;
  }
}

}  // namespace

std::expected<Client, std::string> Client::create(ClientOptions options) {
  auto tls = detail::shared_tls(options.tls);
  if (!tls) return std::unexpected(tls.error());
  // Taken before the options are moved into Shared. spdlog::get gives null when no logger of that
  // name is registered, hence the last fallback.
  auto log = options.logger;
  if (!log) log = spdlog::get("http");
  if (!log) log = spdlog::default_logger();
  return Client(std::make_shared<const Shared>(Shared{std::move(options), std::move(*tls), std::move(log)}));
}

const ClientOptions& Client::options() const {
  return shared_->options;
}

asio::awaitable<std::expected<ClientStream, ClientError>> Client::open(ClientRequest request) const {
  // The coroutine itself holds just a plain `this`; the copy lets the request go on if the Client
  // is destroyed meanwhile.
  auto shared = shared_;
  // The stream remembers this strand and does its later reads there, whatever executor the caller
  // of next runs on.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto started = Clock::now();
  // Copied, with the redacted URL, for the log lines below, because the request is moved away
  // before they run.
  auto method = request.method;
  auto shown = redact_url(request.url);
  auto opened = co_await asio::co_spawn(
      strand, detail::caught(open_on_strand(shared, std::move(request), strand)), asio::use_awaitable);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  if (!opened) {
    shared->log->debug("http client: {} {} failed after {} ms: {}", method, shown, ms,
                       opened.error().message);
    co_return std::unexpected(opened.error());
  }
  shared->log->debug("http client: {} {} -> {} ({} ms)", method, shown, (*opened)->status, ms);
  co_return ClientStream(std::move(*opened));
}

asio::awaitable<std::expected<ClientResponse, ClientError>> Client::fetch(ClientRequest request) const {
  // Read before the first wait; nothing after open touches the Client.
  auto limit = shared_->options.body_limit;
  auto opened = co_await open(std::move(request));
  if (!opened) co_return std::unexpected(opened.error());
  auto body = co_await opened->read_all(limit);
  if (!body) co_return std::unexpected(body.error());
  co_return ClientResponse{opened->status(), opened->reason(), opened->headers(), std::move(*body),
                           opened->url()};
}

unsigned ClientStream::status() const {
  return impl_->status;
}
const std::string& ClientStream::reason() const {
  return impl_->reason;
}
const Headers& ClientStream::headers() const {
  return impl_->headers;
}
const std::string& ClientStream::url() const {
  return impl_->url;
}

// The spawned read has its own share of the connection, so it does not depend on this object
// staying alive. Calls must not overlap: the strand keeps handlers apart, but two waiting reads
// would use the same parser and buffer.
asio::awaitable<std::expected<std::optional<std::string>, ClientError>> ClientStream::next() {
  co_return co_await asio::co_spawn(impl_->strand, detail::caught(next_on_strand(impl_)),
                                    asio::use_awaitable);
}

// Gives what next has not yet taken, and limit counts that part only. The rule against overlapping
// calls holds here too.
asio::awaitable<std::expected<std::string, ClientError>> ClientStream::read_all(std::size_t limit) {
  co_return co_await asio::co_spawn(impl_->strand, detail::caught(read_all_on_strand(impl_, limit)),
                                    asio::use_awaitable);
}

}  // namespace kiv::http

// The HTTP client against real loopback servers: round trips, redirects, time limits, streaming,
// failures, TLS; and its URL and text helpers.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <sstream>

#include "client_test_support.hpp"
#include "http/body.hpp"
#include "http/client.hpp"
#include "http/client_url.hpp"
#include "http/event_stream.hpp"
#include "test_client.hpp"
#include "testing/blocking_fetch.hpp"

namespace kiv::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::RefusingPort;
using testing::run;
using testing::test_pki;
using testing::TestServer;
using testing::TlsTestServer;

Client make_client(ClientOptions options = {}) {
  auto client = Client::create(std::move(options));
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

ClientRequest get(std::string url) {
  ClientRequest r;
  r.url = std::move(url);
  return r;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// The request as the server saw it, one "name=value" line each.
asio::awaitable<Response> echo(Request& req) {
  if (auto refused = co_await read_body(req); !refused) co_return refused.error();
  std::string out = "method=" + req.method + "\ntarget=" + req.target + "\n";
  for (auto name : {"Authorization", "Content-Type", "User-Agent", "Accept", "X-Extra"}) {
    std::string joined;
    for (const auto& f : req.headers.fields)
      if (iequals(f.name, name)) joined += (joined.empty() ? "" : ",") + f.value;
    out += std::string(name) + "=" + (joined.empty() ? "-" : joined) + "\n";
  }
  out += "body=" + req.body;
  auto res = Response::text(out, req.method == "POST" ? 201 : 200);
  res.headers.add("X-Seen", "yes");
  co_return res;
}

Handler redirect(unsigned status, std::function<std::string()> location) {
  return [status, location](Request&) -> asio::awaitable<Response> {
    auto res = Response::empty(status);
    res.headers.set("Location", location());
    co_return res;
  };
}

ServerOptions quick_stop() {
  ServerOptions o;
  o.shutdown_timeout = 100ms;
  return o;
}

// Two servers: `a` redirects within itself and over to `b`, which can send requests back to `a`.
struct RedirectServers {
  std::atomic<std::uint16_t> a_port{0};
  std::unique_ptr<TestServer> b;
  std::unique_ptr<TestServer> a;

  RedirectServers() {
    Router rb;
    rb.add("GET", "/echo", echo);
    rb.add("POST", "/echo", echo);
    rb.add("GET", "/back",
           redirect(302, [this] { return "http://127.0.0.1:" + std::to_string(a_port) + "/echo"; }));
    b = std::make_unique<TestServer>(std::move(rb));
    auto b_url = "http://127.0.0.1:" + std::to_string(b->port());

    Router ra;
    for (auto method : {"GET", "POST"}) {
      ra.add(method, "/echo", echo);
      ra.add(method, "/to-echo", redirect(302, [] { return "/echo"; }));
      ra.add(method, "/deep/hop", redirect(301, [] { return "../echo?from=hop"; }));
      ra.add(method, "/away-307", redirect(307, [b_url] { return b_url + "/echo"; }));
      ra.add(method, "/see-other", redirect(303, [] { return "/echo"; }));
      ra.add(method, "/loop", redirect(302, [] { return "/loop"; }));
    }
    ra.add("GET", "/away-and-back", redirect(302, [b_url] { return b_url + "/back"; }));
    a = std::make_unique<TestServer>(std::move(ra));
    a_port = a->port();
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(a_port) + std::string(path);
  }
};

TEST(HttpClient, SendsTheRequestAndGivesStatusHeadersAndBody) {
  Router r;
  r.add("POST", "/echo", echo);
  r.add("GET", "/bad", [](Request&) -> asio::awaitable<Response> {
    co_return Response::text("<html>bad gateway</html>", 502);
  });
  TestServer server(std::move(r));
  ClientOptions options;
  options.user_agent = "kiv-cli/0.1.0";
  options.default_headers.add("X-Extra", "default");
  auto client = make_client(options);
  auto base = "http://127.0.0.1:" + std::to_string(server.port());

  ClientRequest post;
  post.method = "POST";
  post.url = base + "/echo?since=5&limit=200";
  post.headers.add("Authorization", "Bearer s3cret");
  post.headers.add("Content-Type", "application/json");
  post.headers.add("X-Extra", "own");
  post.body = R"({"a":1})";
  auto reply = run([&] { return client.fetch(post); });
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->reason, "Created");
  EXPECT_EQ(reply->headers.get("X-Seen").value_or(""), "yes");
  EXPECT_EQ(reply->url, post.url);
  EXPECT_EQ(reply->body,
            "method=POST\ntarget=/echo?since=5&limit=200\nAuthorization=Bearer s3cret\n"
            "Content-Type=application/json\nUser-Agent=kiv-cli/0.1.0\nAccept=*/*\nX-Extra=default,own\n"
            "body={\"a\":1}");

  // A status outside 2xx is a reply like any other; the blocking form gives the same.
  auto bad = kiv::testing::fetch_blocking(client, get(base + "/bad"));
  ASSERT_TRUE(bad) << bad.error().message;
  EXPECT_EQ(bad->status, 502);
  EXPECT_EQ(bad->body, "<html>bad gateway</html>");
  auto missing = kiv::testing::fetch_blocking(client, get(base + "/nowhere"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "");
}

TEST(HttpClient, FollowsRedirectsAndDropsCredentialsWhenTheOriginChanges) {
  RedirectServers servers;
  auto b_echo = "http://127.0.0.1:" + std::to_string(servers.b->port()) + "/echo";
  auto client = make_client();
  struct Case {
    std::string method, path;
    std::string expect_method, expect_target, expect_auth, expect_body, expect_url;
  };
  std::vector<Case> cases = {
      // same origin: the bearer goes along
      {"GET", "/to-echo", "GET", "/echo", "Bearer s3cret", "", servers.url("/echo")},
      {"GET", "/deep/hop", "GET", "/echo?from=hop", "Bearer s3cret", "", servers.url("/echo?from=hop")},
      // 302 and 303 turn a POST into a GET without body
      {"POST", "/to-echo", "GET", "/echo", "Bearer s3cret", "", servers.url("/echo")},
      {"POST", "/see-other", "GET", "/echo", "Bearer s3cret", "", servers.url("/echo")},
      // another origin: the bearer is dropped; 307 keeps method and body
      {"POST", "/away-307", "POST", "/echo", "-", "payload", b_echo},
      // and stays dropped on the way back
      {"GET", "/away-and-back", "GET", "/echo", "-", "", servers.url("/echo")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    ClientRequest req;
    req.method = c.method;
    req.url = servers.url(c.path);
    req.headers.add("Authorization", "Bearer s3cret");
    if (c.method == "POST") req.body = "payload";
    auto reply = kiv::testing::fetch_blocking(client, req);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->url, c.expect_url);
    auto& body = reply->body;
    EXPECT_NE(body.find("method=" + c.expect_method + "\n"), std::string::npos) << body;
    EXPECT_NE(body.find("target=" + c.expect_target + "\n"), std::string::npos) << body;
    EXPECT_NE(body.find("Authorization=" + c.expect_auth + "\n"), std::string::npos) << body;
    EXPECT_TRUE(body.ends_with("body=" + c.expect_body)) << body;
  }

  ClientOptions bounded;
  bounded.max_redirects = 3;
  auto looped = kiv::testing::fetch_blocking(make_client(bounded), get(servers.url("/loop")));
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind, ClientErrorKind::redirect);
  EXPECT_EQ(looped.error().message, "too many redirects (more than 3)");

  ClientOptions manual;
  manual.follow_redirects = false;
  auto handed_back = kiv::testing::fetch_blocking(make_client(manual), get(servers.url("/to-echo")));
  ASSERT_TRUE(handed_back);
  EXPECT_EQ(handed_back->status, 302);
  EXPECT_EQ(handed_back->headers.get("Location").value_or(""), "/echo");
}

TEST(HttpClient, TheTimeLimitCoversTheWholeRequest) {
  Router r;
  r.add("GET", "/stall", [](Request&) -> asio::awaitable<Response> {
    co_await sleep_for(5s);
    co_return Response::text("late");
  });
  r.add("GET", "/drip", [](Request&) -> asio::awaitable<Response> {
    auto sent = std::make_shared<bool>(false);
    co_return event_stream([sent](EventBatch& batch) -> asio::awaitable<bool> {
      if (*sent) co_await sleep_for(5s);
      *sent = true;
      batch.add("", "", "first");
      co_return true;
    });
  });
  TestServer server(std::move(r), quick_stop());
  auto base = "http://127.0.0.1:" + std::to_string(server.port());
  ClientOptions options;
  options.timeout = 300ms;
  auto client = make_client(options);

  auto started = std::chrono::steady_clock::now();
  auto stalled = kiv::testing::fetch_blocking(client, get(base + "/stall"));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, ClientErrorKind::timeout);
  EXPECT_EQ(stalled.error().message,
            "timed out waiting for the reply from 127.0.0.1:" + std::to_string(server.port()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // The head arrived in time, the body did not.
  auto dripped = kiv::testing::fetch_blocking(client, get(base + "/drip"));
  ASSERT_FALSE(dripped);
  EXPECT_EQ(dripped.error().kind, ClientErrorKind::body);
  EXPECT_EQ(dripped.error().message, "timed out reading the body");

  // A request's own limit replaces the client's.
  auto own = get(base + "/stall");
  own.timeout = 50ms;
  started = std::chrono::steady_clock::now();
  auto quick = kiv::testing::fetch_blocking(client, own);
  ASSERT_FALSE(quick);
  EXPECT_EQ(quick.error().kind, ClientErrorKind::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(HttpClient, StreamsTheBodyAsItArrives) {
  std::atomic<bool> release{false};
  Router r;
  r.add("GET", "/events", [&release](Request&) -> asio::awaitable<Response> {
    auto step = std::make_shared<int>(0);
    co_return event_stream([step, &release](EventBatch& batch) -> asio::awaitable<bool> {
      if (*step == 2) co_return false;
      if (*step == 1) {
        while (!release) co_await sleep_for(10ms);
      }
      ++*step;
      batch.add("", "", *step == 1 ? "one" : "two");
      co_return true;
    });
  });
  TestServer server(std::move(r), quick_stop());
  ClientOptions options;
  options.timeout = 0ms;  // a followed stream runs without a limit
  auto client = make_client(options);
  auto url = "http://127.0.0.1:" + std::to_string(server.port()) + "/events";

  auto text = run([&]() -> asio::awaitable<std::string> {
    auto stream = co_await client.open(get(url));
    if (!stream) co_return "open failed: " + stream.error().message;
    EXPECT_EQ(stream->status(), 200);
    EXPECT_EQ(stream->headers().get("Content-Type").value_or(""), "text/event-stream");
    std::string seen;
    while (seen.find("data: one\n\n") == std::string::npos) {
      auto piece = co_await stream->next();
      if (!piece || !*piece) co_return "ended early: " + seen;
      seen += **piece;
    }
    EXPECT_EQ(seen, "data: one\n\n");  // before the second event was let out
    release = true;
    while (true) {
      auto piece = co_await stream->next();
      if (!piece) co_return "failed: " + piece.error().message;
      if (!*piece) break;
      EXPECT_FALSE((*piece)->empty());
      seen += **piece;
    }
    auto after = co_await stream->next();
    EXPECT_TRUE(after && !*after);
    co_return seen;
  });
  EXPECT_EQ(text, "data: one\n\ndata: two\n\n");
}

TEST(HttpClient, TransportFailuresAreKindsWithTextsThatHoldNoSecret) {
  RefusingPort refusing;
  auto port = std::to_string(refusing.port());
  auto client = make_client();
  auto refused =
      kiv::testing::fetch_blocking(client, get("http://127.0.0.1:" + port + "/v1/ws?token=SECRET"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ClientErrorKind::connect);
  EXPECT_EQ(refused.error().message, "connection to 127.0.0.1:" + port + " failed: Connection refused");

  struct Bad {
    std::string url;
    std::string message;
  };
  std::vector<Bad> bad = {
      {"ftp://127.0.0.1/x?token=SECRET", "invalid URL: unsupported scheme `ftp`"},
      {"/v1/sync/pull?token=SECRET", "invalid URL: relative URL without a base"},
      {"http://", "invalid URL: missing host"},
      {"http://user:SECRET@127.0.0.1/", "invalid URL: credentials in the URL are not supported"},
      {"http://127.0.0.1:99999/?token=SECRET", "invalid URL: invalid port"},
      {"http://exa mple.com/SECRET", ""},
  };
  for (const auto& b : bad) {
    auto failed = kiv::testing::fetch_blocking(client, get(b.url));
    ASSERT_FALSE(failed) << b.url;
    EXPECT_EQ(failed.error().kind, ClientErrorKind::invalid_url) << b.url;
    if (!b.message.empty()) {
      EXPECT_EQ(failed.error().message, b.message);
    }
    EXPECT_TRUE(failed.error().message.starts_with("invalid URL: ")) << failed.error().message;
    EXPECT_EQ(failed.error().message.find("SECRET"), std::string::npos) << failed.error().message;
  }

  auto header_case = [&](std::string name, std::string value) {
    auto req = get("http://127.0.0.1:" + port + "/");
    req.headers.add(std::move(name), std::move(value));
    auto failed = kiv::testing::fetch_blocking(client, req);
    EXPECT_FALSE(failed);
    if (!failed) {
      EXPECT_EQ(failed.error().kind, ClientErrorKind::invalid_request);
    }
    return failed ? std::string() : failed.error().message;
  };
  EXPECT_EQ(header_case("Authorization", "Bearer SECRET\r\nX: y"),
            "invalid value for header `Authorization`");
  EXPECT_EQ(header_case("Authorization", std::string("Bearer SECRET\x7F")),
            "invalid value for header `Authorization`");
  EXPECT_EQ(header_case("Content-Length", "5"), "header `Content-Length` is set by the client");
  EXPECT_EQ(header_case("Bad Name", "x"), "invalid header name");
}

TEST(HttpClient, WholeBodiesStayWithinTheLimit) {
  Router r;
  r.add("GET", "/ten", [](Request&) -> asio::awaitable<Response> { co_return Response::text("0123456789"); });
  TestServer server(std::move(r));
  auto url = "http://127.0.0.1:" + std::to_string(server.port()) + "/ten";
  ClientOptions options;
  options.body_limit = 10;
  EXPECT_EQ(kiv::testing::fetch_blocking(make_client(options), get(url)).value().body, "0123456789");
  options.body_limit = 9;
  auto over = kiv::testing::fetch_blocking(make_client(options), get(url));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, ClientErrorKind::body);
  EXPECT_EQ(over.error().message, "the body exceeds 9 bytes");
}

TEST(HttpClient, TracesRequestsWithoutSecrets) {
  RedirectServers servers;
  std::ostringstream lines;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
  auto logger = std::make_shared<spdlog::logger>("client-trace", sink);
  logger->set_level(spdlog::level::debug);
  ClientOptions options;
  options.logger = logger;
  auto client = make_client(options);
  auto req = get(servers.url("/to-echo?token=SECRET&x=1"));
  req.headers.add("Authorization", "Bearer SECRET");
  ASSERT_TRUE(kiv::testing::fetch_blocking(client, req));
  RefusingPort refusing;
  EXPECT_FALSE(kiv::testing::fetch_blocking(
      client, get("http://127.0.0.1:" + std::to_string(refusing.port()) + "/?token=SECRET")));
  logger->flush();
  auto log = lines.str();
  EXPECT_NE(log.find("/to-echo?token=***&x=1"), std::string::npos) << log;
  EXPECT_NE(log.find("-> 200"), std::string::npos) << log;
  EXPECT_NE(log.find("failed after"), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

TEST(HttpClient, TlsChecksTheCertificateAndTheHostName) {
  const auto& pki = test_pki();
  TlsTestServer good(pki.server_cert, pki.server_key);
  TlsTestServer other(pki.other_cert, pki.other_key);
  ClientOptions trusting_options;
  trusting_options.tls.system_roots = false;
  trusting_options.tls.extra_roots = {pki.ca_cert};
  auto trusting = make_client(trusting_options);
  auto port = std::to_string(good.port());

  for (auto host : {"127.0.0.1", "localhost"}) {
    auto reply =
        kiv::testing::fetch_blocking(trusting, get(std::string("https://") + host + ":" + port + "/hello"));
    ASSERT_TRUE(reply) << host << ": " << reply.error().message;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "secure hello");
  }

  // The system's roots do not know the test authority.
  auto refused = kiv::testing::fetch_blocking(make_client(), get("https://127.0.0.1:" + port + "/hello"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ClientErrorKind::tls);
  EXPECT_TRUE(refused.error().message.starts_with("TLS handshake with 127.0.0.1:" + port +
                                                  " failed: certificate verify failed: "))
      << refused.error().message;

  // A certificate the authority signed for another name.
  auto other_port = std::to_string(other.port());
  auto by_address = kiv::testing::fetch_blocking(trusting, get("https://127.0.0.1:" + other_port + "/"));
  ASSERT_FALSE(by_address);
  EXPECT_EQ(by_address.error().kind, ClientErrorKind::tls);
  EXPECT_EQ(by_address.error().message, "TLS handshake with 127.0.0.1:" + other_port +
                                            " failed: certificate verify failed: IP address mismatch");
  auto by_name = kiv::testing::fetch_blocking(trusting, get("https://localhost:" + other_port + "/"));
  ASSERT_FALSE(by_name);
  EXPECT_EQ(by_name.error().message, "TLS handshake with localhost:" + other_port +
                                         " failed: certificate verify failed: hostname mismatch");

  // Plain HTTP spoken to a TLS port, and TLS to a plain one, fail without hanging.
  auto plain = kiv::testing::fetch_blocking(trusting, get("http://127.0.0.1:" + port + "/"));
  EXPECT_FALSE(plain);

  ClientOptions broken;
  broken.tls.extra_roots = {"not a certificate"};
  auto made = Client::create(broken);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("could not read a trusted certificate")) << made.error();
}

TEST(ClientUrl, ReadsTargetsAndRedactsSecrets) {
  auto t = parse_url("HTTPS://Example.COM/v1/sync/pull?since=5&limit=200#frag", {"http", "https"}).value();
  EXPECT_EQ(t.scheme, "https");
  EXPECT_EQ(t.host, "example.com");
  EXPECT_EQ(t.port, 443);
  EXPECT_EQ(t.target, "/v1/sync/pull?since=5&limit=200");
  EXPECT_TRUE(t.secure);
  EXPECT_EQ(t.host_field(), "example.com");

  auto v6 = parse_url("ws://[::1]:17380", {"ws", "wss"}).value();
  EXPECT_EQ(v6.host, "::1");
  EXPECT_TRUE(v6.host_is_address);
  EXPECT_EQ(v6.target, "/");
  EXPECT_EQ(v6.host_field(), "[::1]:17380");
  EXPECT_EQ(v6.authority(), "[::1]:17380");
  EXPECT_FALSE(parse_url("ws://host/", {"http", "https"}));

  EXPECT_TRUE(
      same_origin(parse_url("http://a:80/x", {"http"}).value(), parse_url("http://A/y", {"http"}).value()));
  EXPECT_FALSE(
      same_origin(parse_url("http://a/", {"http"}).value(), parse_url("http://a:81/", {"http"}).value()));
  EXPECT_FALSE(same_origin(parse_url("http://a/", {"http", "https"}).value(),
                           parse_url("https://a/", {"http", "https"}).value()));

  EXPECT_EQ(resolve_location("http://h/a/b?q=1", "c").value(), "http://h/a/c");
  EXPECT_EQ(resolve_location("http://h/a/b", "/x?y=1#f").value(), "http://h/x?y=1");
  EXPECT_EQ(resolve_location("http://h/a", "https://o:8443/z").value(), "https://o:8443/z");

  EXPECT_EQ(redact_url("wss://c.example/v1/ws?token=abc%2B"), "wss://c.example/v1/ws?token=***");
  EXPECT_EQ(redact_url("http://h/p?a=1&token=x&b=2#token=y"), "http://h/p?a=1&token=***&b=2");
  EXPECT_EQ(redact_url("http://user:pw@h/p"), "http://***@h/p");
  EXPECT_EQ(redact_url("http://h/p"), "http://h/p");
  EXPECT_EQ(url_without_query("wss://c.example/v1/ws?token=abc"), "wss://c.example/v1/ws");
}

}  // namespace
}  // namespace kiv::http

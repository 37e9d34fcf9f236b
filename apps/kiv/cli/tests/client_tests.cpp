// The command line's clients: the local reply rule, where the local URL and token come from, the
// bytes of the bearer header, and identifier arguments.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "cli/device_key.hpp"
#include "cli/local_client.hpp"
#include "cli/uuid_arg.hpp"
#include "client_test_support.hpp"
#include "kiv-home/service_token.hpp"
#include "kiv-sync/bodies.hpp"
#include "kiv_run.hpp"
#include "testing/fake_centre.hpp"

namespace kiv::cli {
namespace {

namespace fs = std::filesystem;
using testing::FakeCentre;

// Sets and unsets variables of this process for one test and puts the old values back.
class EnvGuard {
 public:
  // A variable that was absent before the test is removed again, not left behind as an empty one.
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    keep(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    keep(name);
    ::unsetenv(name.c_str());
  }

 private:
  // Only the first change of a name saves its value. A later one, as in the loops over cases
  // below, would otherwise save what the test itself had set and the destructor would restore
  // that.
  void keep(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  // The old values; nullopt means the variable was not set, which differs from set and empty.
  std::map<std::string, std::optional<std::string>> saved_;
};

// One connection on a loopback port answered with exactly `bytes`, then closed; the request's head
// is kept as it came.
class RawReply {
 public:
  // The socket already listens when the constructor returns, so a client can connect at once, even
  // before the thread reaches accept.
  explicit RawReply(std::string bytes) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the system pick a free one; getsockname then tells which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(fd_, 1);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, bytes = std::move(bytes)] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[1024];
      // The whole head is searched after each read, since the blank line that ends it may be split
      // between two reads.
      while (head_.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head_.append(buf, static_cast<std::size_t>(n));
      }
      (void)::write(c, bytes.data(), bytes.size());
      ::close(c);
    });
  }
  // The shutdown wakes an accept that no client ever answered, so the join can end. The descriptor
  // is closed only after the join, because the thread uses it until then.
  ~RawReply() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Once the exchange is over.
  const std::string& head() {
    // The thread fills the head without a lock, so it may be read only after the join. This waits
    // until a client has connected and been answered; later calls find the thread joined and
    // return at once.
    if (thread_.joinable()) thread_.join();
    return head_;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string head_;
  std::thread thread_;
};

// Reads the reply as a push response and writes the record back as JSON after "ok ", or gives the
// error with its causes in one line.
std::string outcome(const local_client::Reply& reply) {
  auto read = read_local_json<sync::PushResponse>(reply);
  return read ? "ok " + json::to_text(*read) : read.error().joined();
}

local_client::Reply reply(unsigned status, std::string body) {
  return local_client::Reply{status, std::move(body)};
}

// A reply whose status arrived but whose body could not be read: the body holds the error in place
// of the text.
local_client::Reply unreadable(unsigned status) {
  return local_client::Reply{
      status, std::unexpected(http::ClientError{http::ClientErrorKind::body, "connection reset"})};
}

// The status is judged before the body: 200 to 299 goes on to the JSON, and anything else is an
// error that quotes the body as it came, even when it is a valid record.
TEST(LocalReplyRule, StatusThenBody) {
  const std::string push = R"({"accepted":1,"duplicates":0,"next_seq":3})";
  const std::string service_error = R"({"error":"agent not found"})";
  struct Case {
    std::string what;
    local_client::Reply reply;
    std::string expected;
  };
  // The columns follow from the texts. The push record is 42 characters long, so a second value
  // starts at column 43; without next_seq the object closes at column 29, where the missing field
  // is noticed. Blanks after the record are accepted. A byte that is not UTF-8 is shown as U+FFFD,
  // the bytes EF BF BD. An unreadable body leaves nothing after the colon for a 500, while for a
  // 200 its cause becomes the message.
  const Case cases[] = {
      {"200", reply(200, push), "ok " + push},
      {"line feed after the record", reply(200, push + "\r\n\t \n"), "ok " + push},
      {"299 is success", reply(299, push), "ok " + push},
      {"300 is not", reply(300, push), "local service returned 300 Multiple Choices: " + push},
      {"second value", reply(200, push + push),
       "invalid response from local service: trailing characters at line 1 column 43"},
      {"204 empty", reply(204, ""),
       "invalid response from local service: EOF while parsing a value at line 1 column 0"},
      {"missing member", reply(200, R"({"accepted":1,"duplicates":0})"),
       "invalid response from local service: missing field `next_seq` at line 1 column 29"},
      {"404 with the service's error body", reply(404, service_error),
       "local service returned 404 Not Found: " + service_error},
      {"400 not UTF-8", reply(400, "bad \xff byte"),
       "local service returned 400 Bad Request: bad \xEF\xBF\xBD byte"},
      {"500 unreadable", unreadable(500), "local service returned 500 Internal Server Error: "},
      {"200 unreadable", unreadable(200), "invalid response from local service: connection reset"},
      {"unknown status", reply(599, "x"), "local service returned 599 <unknown status code>: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.reply), c.expected) << c.what;

  // An empty array is a valid list with no elements, not an error.
  auto list = read_local_json<std::vector<sync::PushResponse>>(reply(200, "[]"));
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->empty());
}

// The requests as they go out, and a service that is away or breaks off its reply.
TEST(LocalClient, SendsTheTokenAndNothingElseOfItsOwn) {
  // Empty, blank and tab are all allowed in a token; the control characters further down are not.
  for (const std::string& token : {std::string("tok-1"), std::string(), std::string("sp ace\ttab")}) {
    // Made anew for each token, since it answers a single connection.
    RawReply service("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]");
    auto client = local_http_client(token);
    ASSERT_TRUE(client.has_value());
    local_client::Client local{service.url(), token, std::move(*client)};
    auto sent = testing::run(
        local_client::exchange(local, local_client::request(local, "GET", "/v1/agents"), kReplyTexts));
    ASSERT_TRUE(sent.has_value()) << sent.error().joined();
    EXPECT_EQ(sent->status, 200u);
    // "Bearer " with an empty token: HTTP drops the blank at the end of a field value.
    const std::string field = token.empty() ? "Bearer" : "Bearer " + token;
    // The line breaks on both sides make this match the whole field, so extra text after the token
    // would be noticed.
    EXPECT_NE(service.head().find("\r\nAuthorization: " + field + "\r\n"), std::string::npos)
        << service.head();
    EXPECT_EQ(service.head().find("User-Agent"), std::string::npos) << service.head();
  }

  // The length 5 keeps the zero byte and the "x" after it in the string; without it the string
  // would end at "nul" and be a valid token.
  for (const std::string& bad : {std::string("a\nb"), std::string("del\x7f"), std::string("nul\0x", 5)}) {
    auto refused = local_http_client(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().joined(), "local service token contains invalid characters");
  }

  http::testing::RefusingPort away;
  auto client = local_http_client("t");
  local_client::Client local{"http://127.0.0.1:" + std::to_string(away.port()), "t", std::move(*client)};
  auto refused = testing::run(local_json<json::Value>(local, "GET", "/v1/agents"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "could not reach kiv-service; is it running?");

  // The head arrives, the body breaks off: the status is kept and the body counts as unreadable.
  RawReply broken("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 50\r\n\r\npartial");
  // The earlier client was moved into `local`, so this one needs its own.
  client = local_http_client("t");
  local_client::Client cut{broken.url(), "t", std::move(*client)};
  auto half =
      testing::run(local_client::exchange(cut, local_client::request(cut, "GET", "/v1/agents"), kReplyTexts));
  // Only 7 of the 50 promised bytes arrive, yet the exchange counts as a reply because the head
  // was complete.
  ASSERT_TRUE(half.has_value()) << half.error().joined();
  EXPECT_EQ(half->status, 500u);
  EXPECT_FALSE(half->body.has_value());
  EXPECT_EQ(outcome(*half), "local service returned 500 Internal Server Error: ");
}

// The first pair is joined with "?", and with "&" once the URL has a query. Zero is written out,
// not left away; names are percent-encoded; and the last number is 2^64 - 1, the largest unsigned
// 64-bit value.
TEST(LocalClient, QueryPairsAreAppended) {
  EXPECT_EQ(add_query_param("http://h/v1/files", "limit", 100), "http://h/v1/files?limit=100");
  EXPECT_EQ(add_query_param("http://h/v1/files", "limit", 0), "http://h/v1/files?limit=0");
  EXPECT_EQ(add_query_param("http://h/v1/files?archived=true", "limit", 0),
            "http://h/v1/files?archived=true&limit=0");
  EXPECT_EQ(add_query_param("http://h/x", "a b&c", 18446744073709551615u),
            "http://h/x?a%20b%26c=18446744073709551615");
}

TEST(LocalEndpoint, VariablesCountWhenSetEvenEmpty) {
  testing::TempDir dir;
  EnvGuard env;
  // Points the home into the temporary directory, so that the token file is not made in the user's
  // own.
  env.set("KIV_HOME", (dir.path() / "home").string());
  env.unset("KIV_LOCAL_URL");
  env.unset("KIV_LOCAL_TOKEN");

  // Nothing set: the default address and a token file made on the way, owner-only.
  auto plain = local_service_endpoint();
  ASSERT_TRUE(plain.has_value()) << plain.error().joined();
  EXPECT_EQ(plain->base, "http://127.0.0.1:17380");
  const auto token_file = home::service_token_path(dir.path() / "home");
  EXPECT_EQ(plain->token, testing::read_file(token_file));
  EXPECT_EQ(plain->token.size(), 65u);
  EXPECT_EQ(testing::mode_of(token_file), 0600u);
  // A second call finds the file and gives the same token instead of making a new one.
  EXPECT_EQ(local_service_endpoint()->token, plain->token);

  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> token;
    std::string base;
    std::string expected_token;
  };
  // All slashes at the end of the URL are dropped, so "///" leaves an empty base. A variable set
  // to an empty value replaces the default, and a token keeps its blanks. The first row gives no
  // token and so expects the one from the file made above.
  const Case cases[] = {
      {"http://127.0.0.1:9000/", std::nullopt, "http://127.0.0.1:9000", plain->token},
      {"http://127.0.0.1:9000//", "given", "http://127.0.0.1:9000", "given"},
      {"///", "", "", ""},
      {"", " padded ", "", " padded "},
  };
  for (const auto& c : cases) {
    c.url ? env.set("KIV_LOCAL_URL", *c.url) : env.unset("KIV_LOCAL_URL");
    c.token ? env.set("KIV_LOCAL_TOKEN", *c.token) : env.unset("KIV_LOCAL_TOKEN");
    auto endpoint = local_service_endpoint();
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(endpoint->base, c.base) << c.url.value_or("(unset)");
    EXPECT_EQ(endpoint->token, c.expected_token) << c.url.value_or("(unset)");
  }

  // A given token leaves the home alone; no home at all fails even with both variables set.
  testing::TempDir other;
  // Both variables are still set from the last row of the table, the URL to an empty value and the
  // token to " padded ". This call therefore has no need of the token file and must not create the
  // new home.
  env.set("KIV_HOME", (other.path() / "home").string());
  ASSERT_TRUE(local_service_endpoint().has_value());
  EXPECT_FALSE(fs::exists(other.path() / "home"));
  // With KIV_HOME gone the home would come from HOME, so both have to be missing for the failure.
  env.unset("KIV_HOME");
  env.unset("HOME");
  auto homeless = local_service_endpoint();
  ASSERT_FALSE(homeless.has_value());
  EXPECT_EQ(homeless.error().message(), "HOME is not set");
}

// Upper case, braces, the urn prefix and the form without hyphens all read as the same identifier,
// which prints in lower case with hyphens.
TEST(UuidArguments, AnyStandardFormReadsAndOthersNameTheArgument) {
  const std::string lower = "6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d";
  for (const std::string& form : {lower, std::string("6F1C0B4E-2A52-4C4B-9A3E-0D6A1F2B3C4D"),
                                  std::string("{6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d}"),
                                  std::string("urn:uuid:6F1C0B4E-2A52-4C4B-9A3E-0D6A1F2B3C4D"),
                                  std::string("6f1c0b4e2a524c4b9a3e0d6a1f2b3c4d")}) {
    auto read = parse_uuid_arg(form, "file");
    ASSERT_TRUE(read.has_value()) << form;
    // Two layers are opened here: the result of the read, then the optional that is empty when no
    // argument was given.
    EXPECT_EQ((*read)->to_string(), lower) << form;
  }
  // An argument that was not given is a success without a value; an empty one, in the table below,
  // is an error.
  EXPECT_EQ(parse_uuid_arg(std::nullopt, "file").value(), std::nullopt);
  // One digit too many and a blank in front are refused, so the text is not trimmed or cut to fit.
  for (const auto& [text, word] : {std::pair<std::string, std::string>{"nope", "file"},
                                   {"", "project"},
                                   {lower + "0", "conversation"},
                                   {" " + lower, "device"}}) {
    auto bad = parse_uuid_arg(text, word);
    ASSERT_FALSE(bad.has_value()) << text;
    EXPECT_EQ(bad.error().message(), "invalid " + word + " UUID");
    // The message naming the argument and, under it, one cause.
    EXPECT_EQ(bad.error().chain().size(), 2u);
  }
}

TEST(DeviceName, HostnameThenComputernameThenTheDefault) {
  EnvGuard env;
  struct Case {
    std::optional<std::string> hostname;
    std::optional<std::string> computername;
    std::string expected;
  };
  // A HOSTNAME of blanks does not fall through to COMPUTERNAME but gives the default, whereas one
  // that is not UTF-8 counts as not set and lets "desk" through. Blanks around a name are kept.
  const Case cases[] = {
      {"laptop", "desk", "laptop"},
      {std::nullopt, "desk", "desk"},
      {" laptop ", std::nullopt, " laptop "},
      {"   ", "desk", "kiv-device"},
      {std::nullopt, std::nullopt, "kiv-device"},
      {"\xff", "desk", "desk"},
  };
  for (const auto& c : cases) {
    // Each row sets or removes both variables, so nothing carries over from the row before.
    c.hostname ? env.set("HOSTNAME", *c.hostname) : env.unset("HOSTNAME");
    c.computername ? env.set("COMPUTERNAME", *c.computername) : env.unset("COMPUTERNAME");
    EXPECT_EQ(default_device_name(), c.expected) << c.hostname.value_or("(unset)");
  }
}

}  // namespace
}  // namespace kiv::cli

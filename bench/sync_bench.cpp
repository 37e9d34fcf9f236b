// The centre's sync routes under load, all in one run on one throwaway PostgreSQL, with an in-process
// centre and logged-in devices:
//   push   POST /v1/sync/push of message events in batches of 200 and 500 from 1 and 16 devices at once,
//          in events per second, beside two floors over as many connections: the same rows written
//          straight into sync_events with one multi-row INSERT ... ON CONFLICT DO NOTHING per batch, and
//          with one INSERT per row inside one transaction per batch;
//   pull   GET /v1/sync/pull walking the log in pages of 200 and 1000 from 1 and 16 readers, in events
//          per second, beside the same SELECT of the same pages run straight on PostgreSQL; each case
//          twice: through the device's own client of the centre, which keeps its connections between
//          requests, and over one HTTP/1.1 connection held by each reader for its whole run ("kept"),
//          as wrk holds them and the floor its database connection; with more readers than the
//          centre's pool has connections, also beside the SELECT over only that many connections; and
//          beside the pull's own statement (session, page, cursor move) run straight on PostgreSQL over
//          as many connections as there are readers, at most the pool's;
//   fanout 100 live sessions on /v1/ws; one event pushed at a time over HTTP; the time from the event's
//          insert (its created_at, the database's clock on this host) and from sending the push until
//          each session has its events frame (p50, p99), beside the push's own round trip.
//
//   build/bench/sync_bench        KIV_BENCH_SECONDS=4 (each measured run), KIV_BENCH_ROUNDS=200 (fan-out),
//                                 KIV_BENCH_SESSIONS=100, KIV_BENCH_CLIENT_THREADS=4,
//                                 KIV_BENCH_PULL_CASES=200x16 (pull cases, LIMITxREADERS; all when unset)

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <pqxx/pqxx>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "centre_client/client.hpp"
#include "centre_host.hpp"
#include "client_loop.hpp"
#include "http/client.hpp"
#include "http/query.hpp"
#include "http/ws_client.hpp"
#include "json/api.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-identity/token.hpp"
#include "kiv-store/sync.hpp"
#include "kiv-store/sync_engine.hpp"

namespace {

using namespace kiv;
using namespace kiv::bench;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

std::string content_of(std::int64_t n) {
  return fmt::format("message {} of the benchmark: the plan for the week, the shopping list and a reminder",
                     n);
}

// One device's stream of message events into its own conversation.
struct EventSource {
  std::string device_id;
  std::string conversation = core::new_id().to_string();
  std::int64_t made = 0;

  json::Value event() {
    ++made;
    json::Value payload{{"conversation_id", conversation}, {"role", "user"}, {"content", content_of(made)}};
    return {{"event_id", core::new_id().to_string()},
            {"entity_type", "message"},
            {"entity_id", core::new_id().to_string()},
            {"op", "append"},
            {"hlc_wall_ms", core::now_ms()},
            {"hlc_counter", 0},
            {"payload", std::move(payload)}};
  }
  std::string push_body(std::size_t batch) {
    json::Value events = json::Value::array();
    for (std::size_t k = 0; k < batch; ++k) events.push_back(event());
    return json::Value{{"events", std::move(events)}}.dump();
  }
};

http::ClientRequest authorised(const std::string& method, std::string url, const std::string& token) {
  http::ClientRequest req;
  req.method = method;
  req.url = std::move(url);
  req.headers.add("Authorization", "Bearer " + token);
  return req;
}

struct Count {
  std::size_t items = 0;
  std::size_t failures = 0;
  std::string last_error;
  std::vector<double> latencies_ms;
  std::size_t connections = 0;  // opened by kept-alive readers
};

Count merge(std::vector<std::future<Count>>& parts) {
  Count all;
  for (auto& f : parts) {
    auto c = f.get();
    all.items += c.items;
    all.failures += c.failures;
    if (!c.last_error.empty()) all.last_error = c.last_error;
    all.latencies_ms.insert(all.latencies_ms.end(), c.latencies_ms.begin(), c.latencies_ms.end());
    all.connections += c.connections;
  }
  return all;
}

void fail(Count& c, std::string why) {
  ++c.failures;
  c.last_error = std::move(why);
}

// ---- push ----

boost::asio::awaitable<Count> push_until(http::Client client, std::string url, BenchDevice device,
                                         std::size_t batch, Clock::time_point deadline) {
  Count out;
  EventSource source{device.id};
  while (Clock::now() < deadline) {
    auto req = authorised("POST", url, device.token);
    req.headers.add("Content-Type", "application/json");
    req.body = source.push_body(batch);
    auto reply = co_await client.fetch(std::move(req));
    if (!reply) {
      fail(out, reply.error().message);
      continue;
    }
    auto v = json::Value::parse(reply->body, nullptr, false);
    if (reply->status != 200 || !v.is_object() || !v["accepted"].is_number()) {
      fail(out, fmt::format("push answered {}: {}", reply->status, reply->body.substr(0, 200)));
      continue;
    }
    out.items += v["accepted"].get<std::size_t>();
  }
  co_return out;
}

// How a floor writes the rows of a batch: one multi-row statement, or one statement per row in one
// transaction.
enum class Floor { MultiRow, RowsInOneTransaction };

// The floor: the rows of a push batch straight into sync_events, on a connection of the thread's own.
Count insert_until(const std::string& database_url, const std::string& user_id, const std::string& device_id,
                   std::size_t batch, Clock::time_point deadline, std::size_t most,
                   Floor floor = Floor::MultiRow) {
  Count out;
  EventSource source{device_id};
  std::string sql =
      "INSERT INTO sync_events (event_id, user_id, device_id, entity_type, entity_id, op, payload, "
      "hlc_wall_ms, "
      "hlc_counter) VALUES ";
  for (std::size_t k = 0; k < batch; ++k) {
    std::size_t p = k * 9;
    sql += fmt::format("{}(${}, ${}, ${}, ${}, ${}, ${}, ${}::jsonb, ${}, ${})", k == 0 ? "" : ", ", p + 1,
                       p + 2, p + 3, p + 4, p + 5, p + 6, p + 7, p + 8, p + 9);
  }
  sql += " ON CONFLICT (device_id, event_id) DO NOTHING";
  const char* one_row =
      "INSERT INTO sync_events (event_id, user_id, device_id, entity_type, entity_id, op, payload, "
      "hlc_wall_ms, "
      "hlc_counter) VALUES ($1, $2, $3, $4, $5, $6, $7::jsonb, $8, $9) ON CONFLICT (device_id, event_id) DO "
      "NOTHING";
  try {
    pqxx::connection conn(database_url);
    std::vector<std::string> params;
    while (Clock::now() < deadline && out.items < most) {
      if (floor == Floor::RowsInOneTransaction) {
        pqxx::work tx(conn);
        for (std::size_t k = 0; k < batch; ++k) {
          auto e = source.event();
          auto r = tx.exec_params(one_row, e["event_id"].get<std::string>(), user_id, device_id, "message",
                                  e["entity_id"].get<std::string>(), "append", e["payload"].dump(),
                                  e["hlc_wall_ms"].get<std::int64_t>(), 0);
          out.items += static_cast<std::size_t>(r.affected_rows());
        }
        tx.commit();
        continue;
      }
      params.clear();
      for (std::size_t k = 0; k < batch; ++k) {
        auto e = source.event();
        params.push_back(e["event_id"].get<std::string>());
        params.push_back(user_id);
        params.push_back(device_id);
        params.push_back("message");
        params.push_back(e["entity_id"].get<std::string>());
        params.push_back("append");
        params.push_back(e["payload"].dump());
        params.push_back(std::to_string(e["hlc_wall_ms"].get<std::int64_t>()));
        params.push_back("0");
      }
      pqxx::nontransaction tx(conn);
      auto r = tx.exec_params(sql, pqxx::prepare::make_dynamic_params(params));
      out.items += static_cast<std::size_t>(r.affected_rows());
    }
  } catch (const std::exception& e) {
    fail(out, e.what());
  }
  return out;
}

// ---- pull ----

// What the reader takes from a pull reply: every byte is parsed (a SAX pass, so that the reader's own
// tree building is not measured as the centre's cost), the events are counted and next_seq read.
struct PageRead : json::Value::json_sax_t {
  int depth = 0;
  bool in_events = false;
  bool key_events = false;
  bool key_next_seq = false;
  std::size_t events = 0;
  std::int64_t next_seq = -1;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t v) override {
    if (key_next_seq) next_seq = v;
    return scalar();
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (key_next_seq) next_seq = static_cast<std::int64_t>(v);
    return scalar();
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (in_events && depth == 2) ++events;
    ++depth;
    return true;
  }
  bool key(string_t& k) override {
    if (depth == 1) {
      key_events = k == "events";
      key_next_seq = k == "next_seq";
    }
    return true;
  }
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth == 1 && key_events) in_events = true;
    ++depth;
    return true;
  }
  bool end_array() override {
    if (--depth == 1) in_events = false;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool scalar() {
    if (depth == 1) key_events = key_next_seq = false;
    return true;
  }
};

// The reader's light pass over a pull reply, as a device's reader must at the least make one: the reply's
// frame (`{"events":[` … `],"next_seq":`), every event object counted at its top level, every string
// (escapes included) stepped over, brackets matched, next_seq read. It checks the shape, not each value
// (KIV_BENCH_PULL_READ=full parses every byte instead): the full parse is the device's cost, several
// times the centre's writing of the same bytes, and would hide the centre's own.
bool scan_page(std::string_view body, std::size_t& events, std::int64_t& next_seq) {
  constexpr std::string_view head = R"({"events":[)";
  constexpr std::string_view next = R"(,"next_seq":)";
  if (!body.starts_with(head)) return false;
  std::size_t i = head.size();
  int depth = 1;  // inside the events array
  events = 0;
  while (i < body.size() && depth > 0) {
    char c = body[i++];
    if (c == '"') {
      // To the quote that ends the string: one after an even run of backslashes.
      for (;;) {
        const void* quote = std::memchr(body.data() + i, '"', body.size() - i);
        if (quote == nullptr) return false;
        const std::size_t at = static_cast<const char*>(quote) - body.data();
        std::size_t run = at;
        while (run > i && body[run - 1] == '\\') --run;
        i = at + 1;
        if ((at - run) % 2 == 0) break;
      }
    } else if (c == '{' || c == '[') {
      if (depth++ == 1 && c == '{') ++events;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  if (depth != 0 || body[i - 1] != ']' || body.substr(i, next.size()) != next) return false;
  i += next.size();
  auto end = body.find(',', i);
  if (end == std::string_view::npos) return false;
  auto [stop, ec] = std::from_chars(body.data() + i, body.data() + end, next_seq);
  return ec == std::errc{} && stop == body.data() + end && body.ends_with("}");
}

bool full_page_read() {
  const char* mode = std::getenv("KIV_BENCH_PULL_READ");
  return mode != nullptr && std::string_view(mode) == "full";
}

// A pull reply as the readers take it.
struct PageReply {
  unsigned status = 0;
  std::string body;
};

// Through the device's own client of the centre, as the service pulls.
struct RequestReader {
  http::Client client;
  std::string base_url;
  std::string token;

  boost::asio::awaitable<std::expected<PageReply, std::string>> get(std::string target) {
    auto req = authorised("GET", base_url + target, token);
    auto reply = co_await client.fetch(std::move(req));
    if (!reply) co_return std::unexpected(reply.error().message);
    PageReply page;
    page.status = reply->status;
    page.body = std::move(reply->body);
    co_return page;
  }
};

// One HTTP/1.1 connection kept for all of a reader's requests, as wrk keeps its own; opened again once
// when the server has closed it. The request carries what the device's client sends: Host, the bearer
// token and Accept.
class KeptReader {
 public:
  KeptReader(asio::any_io_executor executor, std::uint16_t port, const std::string& token)
      : stream_(std::move(executor)),
        endpoint_(asio::ip::address_v4::loopback(), port),
        host_(fmt::format("127.0.0.1:{}", port)),
        authorization_("Bearer " + token) {}

  asio::awaitable<std::expected<PageReply, std::string>> get(std::string target) {
    for (bool retried = false;; retried = true) {
      const bool reused = open_;
      if (!open_) {
        stream_.expires_after(kTimeLimit);
        auto [ec] = co_await stream_.async_connect(endpoint_, use_tuple);
        if (ec) co_return std::unexpected("could not connect to " + host_ + ": " + ec.message());
        buffer_.clear();
        open_ = true;
        ++connections_;
      }
      auto reply = co_await exchange(target);
      if (reply || !reused || retried) co_return reply;
      close();
    }
  }

  std::size_t connections() const { return connections_; }

 private:
  static constexpr std::chrono::seconds kTimeLimit{30};
  static constexpr std::size_t kReadRoom = 64 * 1024;
  static constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

  asio::awaitable<std::expected<PageReply, std::string>> exchange(const std::string& target) {
    bhttp::request<bhttp::empty_body> req(bhttp::verb::get, target, 11);
    req.set(bhttp::field::host, host_);
    req.set(bhttp::field::authorization, authorization_);
    req.set(bhttp::field::accept, "*/*");
    stream_.expires_after(kTimeLimit);
    auto [write_ec, written] = co_await bhttp::async_write(stream_, req, use_tuple);
    if (write_ec) {
      close();
      co_return std::unexpected("could not send the request: " + write_ec.message());
    }
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(http::kDefaultResponseBodyLimit);
    // Beast reads no more than the buffer's free room (at least 512 bytes) at a time: room for large
    // reads, as the device's client makes.
    buffer_.reserve(kReadRoom);
    auto [read_ec, read] = co_await bhttp::async_read(stream_, buffer_, parser, use_tuple);
    if (read_ec) {
      close();
      co_return std::unexpected("could not read the reply: " + read_ec.message());
    }
    auto res = parser.release();
    if (!res.keep_alive()) close();
    PageReply page;
    page.status = res.result_int();
    page.body = std::move(res.body());
    co_return page;
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.close();
    open_ = false;
  }

  beast::tcp_stream stream_;
  asio::ip::tcp::endpoint endpoint_;
  std::string host_;
  std::string authorization_;
  beast::flat_buffer buffer_;
  bool open_ = false;
  std::size_t connections_ = 0;
};

std::string pull_target(std::int64_t since, unsigned limit) {
  return fmt::format("/v1/sync/pull?since={}&limit={}", since, limit);
}

// Two replies are the same page when their bytes agree up to the centre's clock at the reply, the last
// member.
bool same_page(std::string_view a, std::string_view b) {
  constexpr std::string_view clock = R"(,"server_time":)";
  const auto at = a.rfind(clock);
  return at != std::string_view::npos && b.size() > at &&
         b.substr(0, at + clock.size()) == a.substr(0, at + clock.size()) &&
         b.find(clock, at + clock.size()) == std::string_view::npos;
}

template <class Reader>
boost::asio::awaitable<Count> pull_until(Reader reader, std::int64_t since, unsigned limit,
                                         Clock::time_point deadline) {
  Count out;
  const bool full_read = full_page_read();
  while (Clock::now() < deadline) {
    auto reply = co_await reader.get(pull_target(since, limit));
    if (!reply) {
      fail(out, reply.error());
      continue;
    }
    PageRead page;
    bool read = reply->status == 200 &&
                (full_read ? json::Value::sax_parse(reply->body, &page)
                           : scan_page(reply->body, page.events, page.next_seq)) &&
                page.next_seq >= 0;
    if (!read) {
      fail(out, fmt::format("pull answered {}: {}", reply->status, reply->body.substr(0, 200)));
      continue;
    }
    out.items += page.events;
    since = page.events == 0 ? 0 : page.next_seq;
  }
  if constexpr (requires { reader.connections(); }) out.connections = reader.connections();
  co_return out;
}

Count select_until(const std::string& database_url, const std::string& user_id, std::int64_t since,
                   unsigned limit, Clock::time_point deadline) {
  Count out;
  try {
    pqxx::connection conn(database_url);
    while (Clock::now() < deadline) {
      pqxx::nontransaction tx(conn);
      auto rows = tx.exec_params(
          "SELECT seq, event_id, device_id, entity_type, entity_id, op, payload, hlc_wall_ms, hlc_counter, "
          "created_at "
          "FROM sync_events WHERE user_id = $1 AND seq > $2 ORDER BY seq ASC LIMIT $3",
          user_id, since, static_cast<std::int64_t>(limit));
      std::size_t bytes = 0;
      for (const auto& row : rows) {
        for (const auto& field : row) bytes += field.size();
      }
      if (bytes == 0 && !rows.empty()) fail(out, "empty rows");
      out.items += rows.size();
      since = rows.empty() ? 0 : rows.back()[0].as<std::int64_t>();
    }
  } catch (const std::exception& e) {
    fail(out, e.what());
  }
  return out;
}

// The pull's own statement (the session looked up, the page read, the cursor moved), as the centre
// sends it for a token, over a connection of its own: what PostgreSQL gives it without the centre.
Count statement_until(const std::string& database_url, const std::string& token, std::int64_t since,
                      unsigned limit, Clock::time_point deadline) {
  Count out;
  try {
    const store::TokenHash hash = identity::hash_session_token(token);
    pqxx::connection conn(database_url);
    bool prepared = false;
    while (Clock::now() < deadline) {
      // The call's statements in one round trip, as the executor sends them.
      auto call = store::session_page_call(hash, since, limit,
                                           static_cast<std::int64_t>(store::SyncEngine{}.max_page_bytes));
      if (!prepared) {
        conn.prepare(call.prepared->name, call.prepared->sql);
        conn.prepare_now(call.prepared->name);
        prepared = true;
      }
      std::string text;
      for (const auto& statement : call.statements) text += (text.empty() ? "" : "; ") + statement;
      pqxx::nontransaction tx(conn);
      auto page = store::read_session_page(tx.exec(text));
      if (!page || !*page) {
        fail(out, page ? std::string("no live session") : page.error().text());
        break;
      }
      const auto& rows = (*page)->rows;
      out.items += rows.size();
      since = rows.empty() ? 0 : rows.back().seq;
    }
  } catch (const std::exception& e) {
    fail(out, e.what());
  }
  return out;
}

std::int64_t high_water(const std::string& database_url) {
  pqxx::connection conn(database_url);
  pqxx::nontransaction tx(conn);
  return tx.exec("SELECT COALESCE(MAX(seq), 0) FROM sync_events")[0][0].as<std::int64_t>();
}

// The log as autovacuum (off in the throwaway server) would have left it: fresh planner statistics, and
// the rows just written marked as committed, so that the first case to read them does not pay for the
// marking and the cases after it (its floor among them) read them as they are.
void analyse(const std::string& database_url) {
  pqxx::connection conn(database_url);
  pqxx::nontransaction tx(conn);
  tx.exec("VACUUM (ANALYZE) sync_events");
}

// Whether `name` is in the comma-separated list of the environment variable `variable`; every name is
// when it is unset or empty.
bool listed(const char* variable, const std::string& name) {
  const char* list = std::getenv(variable);
  if (list == nullptr || *list == '\0') return true;
  return (std::string(",") + list + ",").find("," + name + ",") != std::string::npos;
}

// KIV_BENCH_PULL_CASES: a choice of pull cases as LIMITxREADERS (200x16, 1000x1, ...).
bool pull_case_chosen(unsigned limit, std::size_t readers) {
  return listed("KIV_BENCH_PULL_CASES", fmt::format("{}x{}", limit, readers));
}

// KIV_BENCH_ONLY: a choice of push, pull and fanout.
bool chosen(const char* section) {
  return listed("KIV_BENCH_ONLY", section);
}

// ---- fan-out ----

struct FanOut {
  std::mutex m;
  std::condition_variable cv;
  std::string awaited;
  Clock::time_point sent;
  std::size_t arrived = 0;
  std::vector<double> latencies_ms;  // from sending the push
  std::vector<double> stored_ms;     // from the event's created_at, the database's time of the insert
};

// Milliseconds from `from` to `to`, both UTC wall-clock times.
double wall_ms(const core::UtcTime& from, const core::UtcTime& to) {
  return static_cast<double>(to.seconds - from.seconds) * 1000.0 +
         (static_cast<double>(to.nanos) - static_cast<double>(from.nanos)) / 1e6;
}

boost::asio::awaitable<Count> watch(std::shared_ptr<http::WsClient> ws, FanOut* shared) {
  Count out;
  for (;;) {
    auto m = co_await ws->receive();
    if (m.kind != http::WsMessage::Kind::text) break;
    auto now = Clock::now();
    auto wall = core::now_utc();
    auto v = json::Value::parse(m.data, nullptr, false);
    if (!v.is_object() || v["type"] != "events" || !v["events"].is_array()) continue;
    for (const auto& e : v["events"]) {
      std::lock_guard lock(shared->m);
      if (!e.is_object() || e.value("event_id", std::string()) != shared->awaited) continue;
      shared->latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - shared->sent).count());
      if (auto stored = core::parse_rfc3339(e.value("created_at", std::string()))) {
        shared->stored_ms.push_back(wall_ms(*stored, wall));
      }
      ++shared->arrived;
      ++out.items;
      shared->cv.notify_all();
    }
  }
  co_return out;
}

boost::asio::awaitable<std::expected<std::shared_ptr<http::WsClient>, std::string>> open_session(
    std::string url) {
  auto ws = co_await http::WsClient::connect(std::move(url));
  if (!ws) co_return std::unexpected(ws.error().message);
  // The welcome comes first.
  auto first = co_await ws->receive();
  if (first.kind != http::WsMessage::Kind::text || first.data.find("\"welcome\"") == std::string::npos) {
    co_return std::unexpected("no welcome frame: " + first.data.substr(0, 200));
  }
  co_return std::make_shared<http::WsClient>(std::move(*ws));
}

boost::asio::awaitable<std::expected<void, std::string>> close_session(std::shared_ptr<http::WsClient> ws) {
  co_return co_await ws->close();
}

bool run_fanout(ClientLoop& loop, const http::Client& client, const CentreHost& host,
                const std::vector<BenchDevice>& devices, unsigned sessions, unsigned rounds);

struct Printer {
  void head(const char* title, const char* floor_name, const char* second_floor = nullptr) {
    std::printf("\n%s\n", title);
    std::printf("%-34s %12s %14s %7s", "case", "events/s", floor_name, "ratio");
    if (second_floor) std::printf(" %16s %7s", second_floor, "ratio");
    std::printf(" %9s\n", "failures");
  }
  void row(const std::string& name, const Count& measured, double seconds, const Count& floor,
           double floor_seconds, const Count* second = nullptr, double second_seconds = 1) {
    const double rate = static_cast<double>(measured.items) / seconds;
    const double floor_rate = static_cast<double>(floor.items) / floor_seconds;
    std::printf("%-34s %12.0f %14.0f %6.3fx", name.c_str(), rate, floor_rate,
                floor_rate > 0 ? rate / floor_rate : 0);
    std::size_t failures = measured.failures + floor.failures;
    if (second) {
      const double second_rate = static_cast<double>(second->items) / second_seconds;
      std::printf(" %16.0f %6.3fx", second_rate, second_rate > 0 ? rate / second_rate : 0);
      failures += second->failures;
    }
    std::printf(" %9zu\n", failures);
    if (!measured.last_error.empty()) std::printf("  last failure: %s\n", measured.last_error.c_str());
    if (!floor.last_error.empty()) std::printf("  last floor failure: %s\n", floor.last_error.c_str());
    if (second && !second->last_error.empty())
      std::printf("  last floor failure: %s\n", second->last_error.c_str());
  }
};

int main_impl() {
  auto length = run_length(std::chrono::seconds(4));
  unsigned rounds = env_count("KIV_BENCH_ROUNDS", 200);
  unsigned sessions = env_count("KIV_BENCH_SESSIONS", 100);
  unsigned client_threads = env_count("KIV_BENCH_CLIENT_THREADS", 4);
  auto pg = ThrowawayPostgres::start("kiv-bench-pg.");
  if (!pg) {
    std::fprintf(stderr, "sync_bench: %s\n", pg.error().c_str());
    return 1;
  }
  const std::string url = (*pg)->url();
  auto centre = CentreHost::start(url, host_options_from_env());
  if (!centre) {
    std::fprintf(stderr, "sync_bench: %s\n", centre.error().c_str());
    return 1;
  }
  const CentreHost& host = **centre;
  std::vector<BenchDevice> devices;
  for (unsigned k = 0; k < 16 + sessions; ++k) {
    auto d = host.enrol_logged_in(fmt::format("bench-{}", k));
    if (!d) {
      std::fprintf(stderr, "sync_bench: %s\n", d.error().c_str());
      return 1;
    }
    devices.push_back(std::move(*d));
  }
  auto client = http::Client::create();
  if (!client) return 1;
  auto device_client = kiv::centre_client::centre_client(host.base_url(), "sync_bench");
  if (!device_client) return 1;
  ClientLoop loop(client_threads);
  auto seconds_of = [](Clock::time_point started) { return elapsed_ms(started) / 1000.0; };

  std::printf(
      "sync_bench: %u processors, in-process centre (%u database connections%s), %u client threads, "
      "%.1f s runs\n",
      std::thread::hardware_concurrency(), host.db_connections(),
      host.probes_connections() ? "" : ", no check-out probe", client_threads,
      static_cast<double>(length.count()) / 1000.0);

  Printer print;
  if (chosen("push")) {
    print.head(
        "push: POST /v1/sync/push of message events; floors: the same rows straight into sync_events, one "
        "multi-row INSERT ... ON CONFLICT DO NOTHING per batch, and one INSERT per row in one transaction "
        "per batch",
        "multi-row/s", "row-by-row tx/s");
    for (std::size_t batch : {std::size_t{200}, std::size_t{500}}) {
      for (std::size_t n : {std::size_t{1}, std::size_t{16}}) {
        auto started = Clock::now();
        std::vector<std::future<Count>> parts;
        for (std::size_t k = 0; k < n; ++k) {
          parts.push_back(loop.spawn(
              push_until(*client, host.base_url() + "/v1/sync/push", devices[k], batch, started + length)));
        }
        auto pushed = merge(parts);
        double pushed_seconds = seconds_of(started);

        auto floor_run = [&](Floor floor, double& floor_seconds) {
          auto floor_started = Clock::now();
          std::vector<std::future<Count>> floors;
          for (std::size_t k = 0; k < n; ++k) {
            floors.push_back(std::async(std::launch::async, insert_until, url, host.owner_id(), devices[k].id,
                                        batch, floor_started + length, SIZE_MAX, floor));
          }
          auto inserted = merge(floors);
          floor_seconds = seconds_of(floor_started);
          return inserted;
        };
        double multi_seconds = 0, rows_seconds = 0;
        auto multi = floor_run(Floor::MultiRow, multi_seconds);
        auto rows = floor_run(Floor::RowsInOneTransaction, rows_seconds);
        print.row(fmt::format("batch {}, {} device(s)", batch, n), pushed, pushed_seconds, multi,
                  multi_seconds, &rows, rows_seconds);
      }
    }
  }

  if (chosen("meta")) {
    if (high_water(url) < 200'000) {
      insert_until(url, host.owner_id(), devices[0].id, 500, Clock::now() + std::chrono::minutes(5), 200'000);
    }
    analyse(url);
    for (const char* path : {"/v1/meta", "/health", "/v1/nothing", "/v1/sync/pull?since=1000&limit=1",
                             "/v1/sync/pull?since=1000&limit=50", "/v1/sync/pull?since=1000&limit=200",
                             "/v1/sync/pull?since=1000&limit=1000"}) {
      std::vector<double> ms;
      std::size_t bytes = 0;
      for (int i = 0; i < (std::string_view(path).ends_with("=1000") ? 2000 : 300); ++i) {
        auto req = authorised("GET", host.base_url() + path, devices[0].token);
        auto t0 = Clock::now();
        auto reply = loop.spawn(client->fetch(std::move(req))).get();
        ms.push_back(elapsed_ms(t0));
        if (reply) bytes = reply->body.size();
      }
      auto l = latency_of(ms);
      std::printf("%s: p50 %.3f ms p99 %.3f ms (%zu bytes)\n", path, l.p50_ms, l.p99_ms, bytes);
    }
  }
  if (chosen("pull")) {
    // A log to read even when the push cases did not run.
    if (high_water(url) < 200'000) {
      auto seeded = insert_until(url, host.owner_id(), devices[0].id, 500,
                                 Clock::now() + std::chrono::minutes(5), 200'000);
      if (seeded.failures != 0)
        std::fprintf(stderr, "sync_bench: seeding the log failed: %s\n", seeded.last_error.c_str());
    }
    analyse(url);
    const std::int64_t log_size = high_water(url);
    print.head(
        fmt::format(
            "pull: GET /v1/sync/pull over a log of {} events; floor: the same SELECT of the same pages",
            log_size)
            .c_str(),
        "SELECT rows/s");
    RequestReader per_request{device_client->http, host.base_url(), devices[0].token};
    {
      // The light pass and the full parse agree on a page, and the kept connection reads the same bytes
      // as the device's client for the same URL (two requests on it; all but the centre's clock),
      // or no figure is printed.
      ClientLoop check(1);
      KeptReader kept(check.io().get_executor(), host.port(), devices[0].token);
      for (unsigned limit : {1000u, 200u}) {
        auto reply = check.spawn(per_request.get(pull_target(0, limit))).get();
        auto kept_reply = check.spawn(kept.get(pull_target(0, limit))).get();
        PageRead full, light;
        if (!reply || reply->status != 200 || !json::Value::sax_parse(reply->body, &full) ||
            !scan_page(reply->body, light.events, light.next_seq) || full.events != light.events ||
            full.next_seq != light.next_seq || full.events != limit) {
          std::fprintf(stderr,
                       "sync_bench: the reader's light pass does not read a page as the parse does\n");
          return 1;
        }
        if (!kept_reply || kept_reply->status != 200 || !same_page(kept_reply->body, reply->body)) {
          std::fprintf(stderr,
                       "sync_bench: the kept connection does not read the page the client reads: %s\n",
                       kept_reply ? kept_reply->body.substr(0, 200).c_str() : kept_reply.error().c_str());
          return 1;
        }
      }
      if (kept.connections() != 1) {
        std::fprintf(stderr, "sync_bench: the kept connection was opened %zu times\n", kept.connections());
        return 1;
      }
    }
    std::printf(
        "(kept: one connection held by each reader, as wrk holds them; the others through the device's "
        "own client of the centre, which keeps its connections between requests)\n");
    for (unsigned limit : {200u, 1000u}) {
      for (std::size_t n : {std::size_t{1}, std::size_t{16}}) {
        if (!pull_case_chosen(limit, n)) continue;
        // Readers start spread over the log and wrap round at its end.
        auto start_of = [&](std::size_t k) {
          return log_size * static_cast<std::int64_t>(k) / static_cast<std::int64_t>(n);
        };
        // Each reader on a thread of its own, as each connection of the floor is.
        std::vector<std::unique_ptr<ClientLoop>> readers;
        for (std::size_t k = 0; k < n; ++k) readers.push_back(std::make_unique<ClientLoop>(1));
        auto run_readers = [&](bool keep, double& seconds) {
          auto started = Clock::now();
          std::vector<std::future<Count>> parts;
          for (std::size_t k = 0; k < n; ++k) {
            if (keep) {
              KeptReader reader(readers[k]->io().get_executor(), host.port(), devices[k].token);
              parts.push_back(
                  readers[k]->spawn(pull_until(std::move(reader), start_of(k), limit, started + length)));
            } else {
              RequestReader reader{device_client->http, host.base_url(), devices[k].token};
              parts.push_back(
                  readers[k]->spawn(pull_until(std::move(reader), start_of(k), limit, started + length)));
            }
          }
          auto pulled = merge(parts);
          seconds = seconds_of(started);
          return pulled;
        };
        double pulled_seconds = 0, kept_seconds = 0;
        auto pulled = run_readers(false, pulled_seconds);
        auto kept = run_readers(true, kept_seconds);

        // `connections` straight PostgreSQL clients at once for the run's length, each on a thread of its
        // own: `part(k, deadline)` is the k-th.
        auto run_straight = [&](std::size_t connections, auto part, double& seconds) {
          auto started = Clock::now();
          std::vector<std::future<Count>> parts;
          for (std::size_t k = 0; k < connections; ++k)
            parts.push_back(std::async(std::launch::async, part, k, started + length));
          auto all = merge(parts);
          seconds = seconds_of(started);
          return all;
        };
        // The SELECT of the same pages.
        auto select_part = [&](std::size_t k, Clock::time_point deadline) {
          return select_until(url, host.owner_id(), start_of(k), limit, deadline);
        };
        // The pull's own statement, for the k-th reader's device.
        auto statement_part = [&](std::size_t k, Clock::time_point deadline) {
          return statement_until(url, devices[k].token, start_of(k), limit, deadline);
        };
        // A line giving another straight rate of the same run and the pull's ratios to it.
        auto beside = [&](const std::string& what, const Count& straight, double seconds) {
          const double rate = static_cast<double>(straight.items) / seconds;
          auto ratio = [&](const Count& c, double s) {
            return rate > 0 ? static_cast<double>(c.items) / s / rate : 0;
          };
          std::printf("  %s: %.0f rows/s; device client %.3fx, kept %.3fx\n", what.c_str(), rate,
                      ratio(pulled, pulled_seconds), ratio(kept, kept_seconds));
          if (!straight.last_error.empty())
            std::printf("  its last failure (%zu): %s\n", straight.failures, straight.last_error.c_str());
        };
        double selected_seconds = 0;
        auto selected = run_straight(n, select_part, selected_seconds);
        const auto name = fmt::format("pages of {}, {} reader(s)", limit, n);
        print.row(name, pulled, pulled_seconds, selected, selected_seconds);
        print.row(name + ", kept", kept, kept_seconds, selected, selected_seconds);
        if (kept.connections > n) std::printf("  connections opened again: %zu\n", kept.connections - n);
        // The pull's own statement over as many connections as there are readers, at most the pool's.
        const std::size_t m = std::min<std::size_t>(n, host.db_connections());
        double statement_seconds = 0;
        auto statement = run_straight(m, statement_part, statement_seconds);
        beside(fmt::format("the pull's own statement over {} connection(s)", m), statement,
               statement_seconds);
        if (n > m) {
          // The same SELECT over only as many connections as the centre's pool has.
          double pool_seconds = 0;
          auto pool_selected = run_straight(m, select_part, pool_seconds);
          beside(fmt::format("the SELECT over the pool's {} connections", m), pool_selected, pool_seconds);
        }
      }
    }
  }

  if (chosen("fanout") && !run_fanout(loop, *client, host, devices, sessions, rounds)) return 1;
  return 0;
}

// The sessions belong to devices other than the pusher's.
bool run_fanout(ClientLoop& loop, const http::Client& client, const CentreHost& host,
                const std::vector<BenchDevice>& devices, unsigned sessions, unsigned rounds) {
  FanOut shared;
  bool ok = true;
  std::vector<std::shared_ptr<http::WsClient>> live;
  std::vector<std::future<Count>> watchers;
  const std::string ws_base = fmt::format("ws://127.0.0.1:{}/v1/ws?token=", host.port());
  for (unsigned k = 0; k < sessions; ++k) {
    auto ws = loop.spawn(open_session(ws_base + http::percent_encode(devices[16 + k].token))).get();
    if (!ws) {
      std::fprintf(stderr, "sync_bench: live session %u: %s\n", k, ws.error().c_str());
      ok = false;
      break;
    }
    live.push_back(*ws);
    watchers.push_back(loop.spawn(watch(*ws, &shared)));
  }
  EventSource source{devices[0].id};
  std::vector<double> push_ms;
  std::size_t missing = 0;
  for (unsigned r = 0; ok && r < rounds + 10; ++r) {
    auto event = source.event();
    {
      std::lock_guard lock(shared.m);
      shared.awaited = event["event_id"].get<std::string>();
      shared.arrived = 0;
      if (r == 10) {  // the first rounds warm up
        shared.latencies_ms.clear();
        shared.stored_ms.clear();
      }
      shared.sent = Clock::now();
    }
    auto req = authorised("POST", host.base_url() + "/v1/sync/push", devices[0].token);
    req.headers.add("Content-Type", "application/json");
    req.body = json::Value{{"events", json::Value::array({event})}}.dump();
    auto sent = Clock::now();
    auto reply = loop.spawn(client.fetch(std::move(req))).get();
    if (r >= 10) push_ms.push_back(elapsed_ms(sent));
    if (!reply || reply->status != 200) {
      std::fprintf(stderr, "sync_bench: fan-out push failed: %s\n",
                   reply ? reply->body.c_str() : reply.error().message.c_str());
      ok = false;
      break;
    }
    std::unique_lock lock(shared.m);
    if (!shared.cv.wait_for(lock, std::chrono::seconds(10), [&] { return shared.arrived >= sessions; })) {
      missing += sessions - shared.arrived;
    }
  }
  std::vector<double> frame_ms;
  std::vector<double> stored_ms;
  {
    std::lock_guard lock(shared.m);
    frame_ms = shared.latencies_ms;
    stored_ms = shared.stored_ms;
    shared.awaited.clear();
  }
  std::vector<std::future<std::expected<void, std::string>>> closing;
  for (auto& ws : live) closing.push_back(loop.spawn(close_session(ws)));
  for (auto& c : closing) c.get();
  merge(watchers);
  if (!ok) return false;
  auto frames = latency_of(std::move(frame_ms));
  auto since_stored = latency_of(std::move(stored_ms));
  auto pushes = latency_of(std::move(push_ms));
  std::printf("\nfanout: %u live sessions, %u pushes of one event over HTTP\n", sessions, rounds);
  std::printf("%-44s %10s %10s %10s\n", "measure", "p50 ms", "p99 ms", "samples");
  std::printf("%-44s %10.3f %10.3f %10zu\n", "event stored -> events frame at a session", since_stored.p50_ms,
              since_stored.p99_ms, since_stored.samples);
  std::printf("%-44s %10.3f %10.3f %10zu\n", "push sent -> events frame at a session", frames.p50_ms,
              frames.p99_ms, frames.samples);
  std::printf("%-44s %10.3f %10.3f %10zu\n", "push round trip (reply)", pushes.p50_ms, pushes.p99_ms,
              pushes.samples);
  if (missing != 0) std::printf("  frames missing after 10 s: %zu\n", missing);
  return true;
}

}  // namespace

int main() {
  try {
    return main_impl();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sync_bench: %s\n", e.what());
    return 1;
  }
}

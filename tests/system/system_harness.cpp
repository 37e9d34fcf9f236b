/*
 * Runs the centre and the device service as child processes and talks to them over loopback HTTP.
 * Centre and Device each hold at most one process; after stop() a new start() carries on with the
 * same database or home. A Device enrols and logs in while it is constructed, so its centre must
 * already be running, and the identity and session it saves in its home are there before its
 * service starts. The free functions go round the services: they read or fill the replica and
 * PostgreSQL directly, and poll until a condition holds.
 */
#include "system_harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pqxx/pqxx>
#include <random>
#include <thread>

#include "kiv-core/base64.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-home/service_token.hpp"
#include "kiv-home/session.hpp"
#include "kiv-identity/signing.hpp"
#include "replica/db.hpp"
#include "replica/outbox.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::system::test {

namespace {

// A body that is not JSON leaves json null, so callers test its type before they read members.
Reply to_reply(const testing::HttpReply& r) {
  Reply out{r.status, r.body, json::Value()};
  if (auto v = json::parse_value(r.body)) out.json = std::move(*v);
  return out;
}

// A request over loopback; a refused connection (the program is away) gives status 0.
Reply loopback(std::uint16_t port, std::string_view method, std::string_view target,
               const testing::HeaderList& headers, std::string_view body) {
  // Other failures than a refused connection end here as well, such as one that breaks before the
  // reply is read. Status 0 therefore does not prove that the request had no effect.
  try {
    return to_reply(testing::http(port, method, target, headers, body));
  } catch (const std::exception&) {
    return Reply{};
  }
}

// Two UUID texts of 36 characters lose 4 hyphens each, which leaves 64 hex digits.
std::string random_secret() {
  auto a = core::new_id().to_string();
  auto b = core::new_id().to_string();
  std::string out;
  for (char c : a + b) {
    if (c != '-') out += c;
  }
  return out;
}

// A missing member, one of another type and a reply that is no object all give the empty string
// instead of an exception.
std::string text_member(const json::Value& v, const char* key) {
  return v.is_object() && v.contains(key) && v[key].is_string() ? v[key].get<std::string>() : std::string();
}

}  // namespace

// ---- Centre

Centre::Centre(std::string database_url, fs::path work_dir)
    : database_url_(std::move(database_url)),
      work_dir_(std::move(work_dir)),
      enrollment_token_(random_secret()) {}

bool Centre::start() {
  if (process_) return true;
  // While port_ is 0 the system picks a free port. The picked one is kept for later starts,
  // because devices have saved the centre's address with its port and must find it there again.
  const std::string bind = "127.0.0.1:" + std::to_string(port_);
  testing::Env env{{"DATABASE_URL", database_url_},
                   {"KIV_ENROLLMENT_TOKEN", enrollment_token_},
                   {"KIV_BIND", bind},
                   {"KIV_DB_MAX_CONNECTIONS", "8"}};
  // The port was free a moment ago; a restart may still find it taken for an instant.
  for (int attempt = 0; attempt < 20; ++attempt) {
    process_ = std::make_unique<testing::CentreProcess>(env);
    auto port = process_->wait_listening();
    if (port != 0) {
      port_ = port;
      return true;
    }
    // The process may have ended by itself or may hang without listening; killing and waiting
    // covers both. Its output is saved before the object goes, so output() can still show why it
    // failed.
    process_->signal(SIGKILL);
    process_->wait_exit();
    earlier_output_ += process_->output();
    process_.reset();
    // With no fixed port there is nothing to wait for, so a failed first start is final. With a
    // fixed port up to 20 attempts follow, 100 ms apart.
    if (port_ == 0) return false;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

void Centre::stop(int sig) {
  if (!process_) return;
  process_->signal(sig);
  // A process that outlasts 10 seconds is killed with a signal it cannot catch, so the second wait
  // needs no limit. The output is read after the exit to include the last lines.
  if (!process_->wait_exit(10s)) {
    process_->signal(SIGKILL);
    process_->wait_exit();
  }
  earlier_output_ += process_->output();
  process_.reset();
}

// Empty both when no process is held and when the held one is still running; the wait of 0 ms
// makes this a poll.
std::optional<int> Centre::ended() const {
  if (!process_) return std::nullopt;
  return process_->wait_exit(0ms);
}

std::string Centre::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string Centre::output() const {
  return earlier_output_ + (process_ ? process_->output() : std::string());
}

// An empty token sends no Authorization header, as the login requests in enrol() need, and an
// empty body sends no content type.
Reply Centre::call(std::string_view method, std::string_view target, const std::string& token,
                   const std::string& body) const {
  testing::HeaderList headers;
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
  return loopback(port_, method, target, headers, body);
}

// ---- Device

Device::Device(Centre& centre, fs::path root, std::string name, DeviceOptions options)
    : root_(std::move(root)), home_(root_ / "home"), name_(std::move(name)), options_(options) {
  // The key is made once and kept as text, so move_to() enrols the same key with another centre.
  auto key = identity::generate_signing_key();
  if (!key) throw std::runtime_error("no signing key: " + key.error().joined());
  secret_ = identity::secret_text(*key);
  enrol(centre);
  // This token is for the device's own local API and is what call() sends. Requests to the centre
  // use session_token_ instead.
  auto token = home::service_token(home_);
  if (!token) throw std::runtime_error(token.error().joined());
  service_token_ = *token;
}

void Device::move_to(Centre& centre) {
  if (process_) throw std::runtime_error("the device's service must be stopped before it moves");
  enrol(centre);
}

// Makes three requests in a fixed order, enrol, challenge and verify, as each needs something from
// the reply before it. A failure throws, and nothing is saved in the home until the centre has
// accepted the signature.
void Device::enrol(Centre& centre) {
  auto key = identity::signing_key_from_secret(secret_);
  if (!key) throw std::runtime_error("the device's key does not read: " + key.error().joined());
  const auto pk = identity::public_key(*key);
  const auto pk_text =
      core::encode_base64(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));

  // Enrolment with the centre's enrolment token.
  testing::HeaderList enrol_headers{{"x-kiv-enrollment-token", centre.enrollment_token()},
                                    {"Content-Type", "application/json"}};
  auto enrolled =
      loopback(centre.port(), "POST", "/v1/devices/enroll", enrol_headers,
               json::to_text(json::Value{{"name", name_}, {"platform", "linux"}, {"public_key", pk_text}}));
  if (enrolled.status != 200) throw std::runtime_error("enrolment failed: " + enrolled.body);
  device_id_ = enrolled.json["device"]["id"].get<std::string>();
  const auto device_uuid = core::parse_uuid(device_id_);
  if (!device_uuid) throw std::runtime_error("enrolment gave no device id: " + enrolled.body);

  // Login: challenge, signature over the device's auth message, verify.
  auto challenge =
      centre.call("POST", "/v1/auth/challenge", {}, json::to_text(json::Value{{"device_id", device_id_}}));
  if (challenge.status != 200) throw std::runtime_error("challenge failed: " + challenge.body);
  auto bytes = core::decode_base64(text_member(challenge.json, "challenge"));
  if (!bytes) throw std::runtime_error("challenge is not base64: " + challenge.body);
  // Signs the decoded challenge bytes together with the parsed device id, not the texts from the
  // replies.
  const auto signature = identity::sign_challenge(*key, *device_uuid, *bytes);
  const auto signature_text = core::encode_base64(
      std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
  auto verified =
      centre.call("POST", "/v1/auth/verify", {},
                  json::to_text(json::Value{{"challenge_id", text_member(challenge.json, "challenge_id")},
                                            {"signature", signature_text}}));
  if (verified.status != 200) throw std::runtime_error("verify failed: " + verified.body);
  session_token_ = text_member(verified.json, "session_token");

  home::Identity identity;
  identity.secret = secret_;
  identity.name = name_;
  identity.platform = "linux";
  identity.device_id = *device_uuid;
  identity.fingerprint = text_member(enrolled.json["device"], "fingerprint");
  identity.server = centre.base_url();
  identity.created_at = core::now_utc();
  if (auto saved = home::save_identity(home_, identity); !saved)
    throw std::runtime_error(saved.error().joined());

  json::Value session{{"server", centre.base_url()},
                      {"token", session_token_},
                      {"expires_at", verified.json["expires_at"]},
                      {"user_name", verified.json["user"]["display_name"]}};
  // The reply is read through the Session type before it is saved, so a missing or misshapen field
  // fails here and not later in the service.
  auto read = json::from_value<home::Session>(session);
  if (!read) throw std::runtime_error("session reply does not read as a session: " + verified.body);
  if (auto saved = home::save_session(home_, *read); !saved) throw std::runtime_error(saved.error().joined());
}

Device::~Device() {
  stop(SIGKILL);
}

bool Device::start() {
  if (process_) return true;
  // Each start gets a directory of its own, run-1, run-2 and so on, so a restart does not
  // overwrite the earlier log. Failed starts count too, and service_log() joins them all in order.
  const auto out_dir = root_ / ("run-" + std::to_string(++starts_));
  fs::create_directories(out_dir);
  // Port 0 lets the system choose, so the port can differ after a restart and is read anew below.
  // The options are read at each start, which lets a test change them while the service is
  // stopped.
  std::vector<std::string> args{"--bind", "127.0.0.1:0", "--sync-interval-secs",
                                std::to_string(options_.sync_interval_secs)};
  if (!options_.watch) args.emplace_back("--no-watch");
  auto env = testing::service_env(home_);
  env.insert(env.end(), options_.env.begin(), options_.env.end());
  process_ = std::make_unique<testing::ServiceProcess>(args, env, out_dir);
  port_ = process_->wait_for_port();
  if (port_ == 0) {
    process_.reset();
    return false;
  }
  return true;
}

// 0 means that no service is held. It must not be passed to kill(), where 0 stands for the
// caller's whole process group.
pid_t Device::pid() const {
  return process_ ? process_->pid() : 0;
}

void Device::stop(int sig) {
  if (!process_) return;
  process_->signal(sig);
  process_->wait(10s);
  process_.reset();
}

std::string Device::service_log() const {
  std::string out;
  for (int i = 1; i <= starts_; ++i) {
    out += testing::read_file(root_ / ("run-" + std::to_string(i)) / "stderr.txt");
  }
  return out;
}

Reply Device::call(std::string_view method, std::string_view target, const std::string& body) const {
  testing::HeaderList headers{{"Authorization", "Bearer " + service_token_}};
  if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
  return loopback(port_, method, target, headers, body);
}

// Opens a separate connection to the database file in the device's home, owned by the caller, so
// tests can look at it whether or not the service is running.
sqlite::Connection Device::replica() const {
  auto db = replica::open_local_db(replica::db_path(home_));
  if (!db) throw std::runtime_error("replica does not open: " + db.error().joined());
  return std::move(*db);
}

// ---- Reads

std::vector<std::string> rows(sqlite::Connection& db, const std::string& sql) {
  // Collects the first column alone; a value that does not read as text becomes a marker, so the
  // number of rows stays right.
  auto stmt = db.prepare(sql);
  if (!stmt) throw std::runtime_error("bad query " + sql);
  std::vector<std::string> out;
  while (true) {
    auto step = stmt->step();
    if (!step) throw std::runtime_error("query failed " + sql);
    if (*step == sqlite::Step::Done) break;
    out.push_back(stmt->column_text(0).value_or("<not text>"));
  }
  return out;
}

// A query without a row throws, while a first column that gives no integer returns -1.
std::int64_t scalar(sqlite::Connection& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt || !stmt->expect_row()) throw std::runtime_error("bad query " + sql);
  return stmt->column_int64(0).value_or(-1);
}

std::vector<std::string> pg_rows(const std::string& database_url, const std::string& sql) {
  pqxx::connection c(database_url);
  // No transaction block is opened, so a read sees what other connections have committed by then.
  pqxx::nontransaction tx(c);
  std::vector<std::string> out;
  for (const auto& row : tx.exec(sql)) out.push_back(row[0].is_null() ? "NULL" : row[0].c_str());
  return out;
}

std::int64_t pg_scalar(const std::string& database_url, const std::string& sql) {
  pqxx::connection c(database_url);
  pqxx::nontransaction tx(c);
  auto r = tx.exec(sql);
  // NULL counts as 0 here, unlike the -1 of scalar(). The query must give at least one row, as an
  // aggregate such as count(*) does.
  return r[0][0].is_null() ? 0 : r[0][0].as<std::int64_t>();
}

void seed_centre_log(const std::string& database_url, const std::string& device_id, int count) {
  pqxx::connection c(database_url);
  pqxx::work tx(c);
  // Writes the log directly, without a push. Every tenth row updates a memory item and the others
  // append messages: i = 10 updates key bench.k10, and i = 7 goes to the conversation whose id
  // ends in 07. A count of 1000 gives 100 updates over 50 keys and 900 messages over 45
  // conversations. The device must be enrolled already, because an unknown id matches no row of
  // devices and inserts nothing without an error.
  tx.exec_params(
      "INSERT INTO sync_events (event_id, user_id, device_id, entity_type, entity_id, op, payload, "
      "hlc_wall_ms, "
      "hlc_counter) "
      "SELECT gen_random_uuid(), d.user_id, d.id, "
      "  CASE WHEN i % 10 = 0 THEN 'memory_item' ELSE 'message' END, gen_random_uuid(), "
      "  CASE WHEN i % 10 = 0 THEN 'update' ELSE 'append' END, "
      "  CASE WHEN i % 10 = 0 THEN jsonb_build_object('kind', 'fact', 'key', 'bench.k' || (i % 500), "
      "'value', i) "
      "  ELSE jsonb_build_object('conversation_id', "
      "    ('00000000-0000-4000-8000-' || lpad(to_hex(i % 50), 12, '0'))::uuid, 'role', 'user', "
      "    'content', 'catch-up message number ' || i) END, "
      "  1700000000000 + i, 0 "
      "FROM generate_series(1, $2) AS i, devices d WHERE d.id = $1::uuid",
      device_id, count);
  tx.commit();
}

std::vector<std::string> queue_messages(const fs::path& home, int count) {
  auto db = replica::open_local_db(replica::db_path(home));
  EXPECT_TRUE(db.has_value());
  if (!db) return {};
  // Takes the write lock at once instead of at the first insert, and one transaction for the whole
  // batch spares a commit per event.
  auto tx = sqlite::Transaction::begin(*db, sqlite::Behavior::Immediate);
  EXPECT_TRUE(tx.has_value());
  if (!tx) return {};
  const auto conversation = core::new_id().to_string();
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::vector<std::string> ids;
  for (int i = 1; i <= count; ++i) {
    sync::NewEvent e{core::new_id(),
                     "message",
                     core::new_id(),
                     sync::EventOp::Append,
                     now_ms,
                     0,
                     json::Value{{"conversation_id", conversation},
                                 {"role", "user"},
                                 {"content", "queued message number " + std::to_string(i)}}};
    // All events share one wall time, so the counter alone orders them: 1000 messages run from
    // (now_ms, 1) to (now_ms, 1000). The ids are returned in that order for comparison with the
    // centre's log.
    e.hlc_counter = static_cast<std::uint32_t>(i);
    auto queued = replica::queue_event(*db, e);
    EXPECT_TRUE(queued.has_value()) << queued.error().joined();
    ids.push_back(e.event_id.to_string());
  }
  auto committed = tx->commit();
  EXPECT_TRUE(committed.has_value());
  return ids;
}

// The condition is tried before the clock is looked at, so it runs at least once even with a zero
// timeout. A slow condition can overrun the limit, as it is not interrupted.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// Drives the syncs itself, so the services must be running. A round is quiet when each device
// answers 200, has an empty queue and has its cursor at the newest seq read at the start of the
// round. Two quiet rounds in a row are needed: with newest at 12 and one cursor already at 13, the
// count goes back to 0.
bool settle(const Centre& centre, const std::vector<Device*>& devices, std::chrono::milliseconds timeout) {
  int quiet = 0;
  std::string last;
  const bool done = eventually(
      [&] {
        const auto newest = pg_scalar(centre.database_url(), "SELECT coalesce(max(seq), 0) FROM sync_events");
        bool all = true;
        last = "centre newest seq " + std::to_string(newest);
        for (auto* d : devices) {
          auto r = d->call("POST", "/v1/sync");
          auto status = d->get("/v1/status");
          last += "\n" + d->name() + ": sync " + std::to_string(r.status) + " " + r.body + "; status " +
                  status.body;
          if (r.status != 200 || !status.json.is_object() || status.json["queued"] != 0 ||
              status.json["cursor"] != newest) {
            all = false;
          }
        }
        quiet = all ? quiet + 1 : 0;
        return quiet >= 2;
      },
      timeout);
  if (!done) ADD_FAILURE() << "the devices did not settle:\n" << last;
  return done;
}

std::uint64_t test_seed() {
  if (const char* s = std::getenv("KIV_SYSTEM_SEED"); s != nullptr && *s != '\0')
    return std::strtoull(s, nullptr, 10);
  // The clock is mixed in so that runs differ even where random_device repeats its values.
  return std::random_device{}() ^
         static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

int env_count(const char* name, int fallback) {
  const char* s = std::getenv(name);
  if (s == nullptr || *s == '\0') return fallback;
  const int n = std::atoi(s);
  // Zero, negative numbers and text without a leading number all give the fallback.
  return n > 0 ? n : fallback;
}

}  // namespace kiv::system::test

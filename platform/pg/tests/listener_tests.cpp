#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "pg/listener.hpp"
#include "testing/pg_server.hpp"

using namespace kiv::pg;
using namespace std::chrono_literals;

namespace {

// What the handlers saw, for the test thread to wait on.
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> payloads;
  int listening = 0;
  int again = 0;
  int lost = 0;

  ListenerHandlers handlers() {
    ListenerHandlers h;
    h.heard = [this](std::vector<std::string>& batch, pqxx::connection&) {
      std::lock_guard lock(mutex);
      payloads.insert(payloads.end(), batch.begin(), batch.end());
      changed.notify_all();
    };
    h.listening = [this](pqxx::connection&, bool is_again) {
      std::lock_guard lock(mutex);
      ++listening;
      if (is_again) ++again;
      changed.notify_all();
    };
    h.lost = [this](const Error&, std::chrono::steady_clock::duration) {
      std::lock_guard lock(mutex);
      ++lost;
      changed.notify_all();
    };
    return h;
  }
  template <class F>
  bool wait(F done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, done);
  }
};

class ListenerTest : public kiv::testing::PgTest {
 protected:
  void notify(pqxx::connection& conn, const std::string& payload) {
    pqxx::nontransaction tx(conn);
    tx.exec_params("SELECT pg_notify('kiv_test', $1)", payload);
  }
};

}  // namespace

TEST_F(ListenerTest, HearsPayloadsInTheOrderTheirTransactionsCommitted) {
  Heard heard;
  auto listener = Listener::start(url, "kiv_test", heard.handlers());
  ASSERT_TRUE(listener) << listener.error().joined();
  EXPECT_EQ(heard.listening, 1);
  EXPECT_EQ(heard.again, 0);

  pqxx::connection first(url), second(url);
  pqxx::work early(first);
  early.exec("SELECT pg_notify('kiv_test', 'begun first, committed last')");
  pqxx::work late(second);
  late.exec("SELECT pg_notify('kiv_test', 'begun last, committed first')");
  late.commit();
  early.commit();
  notify(first, "alone");
  ASSERT_TRUE(heard.wait([&] { return heard.payloads.size() == 3; }));
  EXPECT_EQ(heard.payloads, (std::vector<std::string>{"begun last, committed first",
                                                      "begun first, committed last", "alone"}));
}

TEST_F(ListenerTest, ListensAgainAfterItsConnectionIsCut) {
  Heard heard;
  auto listener = Listener::start(url, "kiv_test", heard.handlers(),
                                  ListenerOptions{.connect_timeout = 5s, .first_retry = 10ms});
  ASSERT_TRUE(listener) << listener.error().joined();
  pqxx::connection other(url);
  {
    pqxx::nontransaction tx(other);
    auto cut = tx.exec(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND "
        "query LIKE '%pg_listening_channels%' AND pid <> pg_backend_pid()");
    ASSERT_EQ(cut.size(), 1u);
  }
  ASSERT_TRUE(heard.wait([&] { return heard.again == 1; }));
  EXPECT_EQ(heard.lost, 1);
  notify(other, "after the cut");
  ASSERT_TRUE(heard.wait([&] { return !heard.payloads.empty(); }));
  EXPECT_EQ(heard.payloads, (std::vector<std::string>{"after the cut"}));
}

TEST(ListenerStart, FailsWithTheConnectionsErrorWithoutItsSecret) {
  Heard heard;
  auto listener = Listener::start("postgres://kiv:hunter2secret@127.0.0.1:1/kiv", "kiv_test",
                                  heard.handlers(), ListenerOptions{.connect_timeout = 2s});
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error().joined().find("hunter2secret"), std::string::npos);
  EXPECT_EQ(heard.listening, 0);
}

namespace {

// Pauses a backend (SIGSTOP) until dropped: it keeps its socket open and answers nothing.
struct PausedBackend {
  int pid;
  explicit PausedBackend(int p) : pid(p) { ::kill(pid, SIGSTOP); }
  ~PausedBackend() { ::kill(pid, SIGCONT); }
};

}  // namespace

TEST_F(ListenerTest, AServerThatStopsAnsweringIsTakenForALostConnection) {
  Heard heard;
  ListenerOptions options{.connect_timeout = 5s, .first_retry = 10ms};
  options.application_name = "kiv listener under test";
  options.heartbeat_interval = 200ms;
  options.answer_timeout = 1s;
  auto listener = Listener::start(url, "kiv_test", heard.handlers(), options);
  ASSERT_TRUE(listener) << listener.error().joined();
  pqxx::connection other(url);
  int pid = 0;
  {
    pqxx::nontransaction tx(other);
    auto rows =
        tx.exec("SELECT pid FROM pg_stat_activity WHERE application_name = 'kiv listener under test'");
    ASSERT_EQ(rows.size(), 1u);
    pid = rows[0][0].as<int>();
  }
  {
    PausedBackend paused(pid);
    ASSERT_TRUE(heard.wait([&] { return heard.again >= 1; }));
    EXPECT_GE(heard.lost, 1);
  }
  notify(other, "heard on the new connection");
  ASSERT_TRUE(heard.wait([&] { return !heard.payloads.empty(); }));
  EXPECT_EQ(heard.payloads, (std::vector<std::string>{"heard on the new connection"}));
}

#pragma once
// A PostgreSQL connection of its own that LISTENs on one channel, served by a thread of its own. The
// payloads are handed on in the order the server delivered them, which is the order in which the
// notifying transactions committed. A lost connection is opened again, with a pause between attempts
// that grows up to a limit; what was notified while it was away is never heard, so the owner is told
// when the listener is back and makes up for it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pg/error.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::pg {

struct ListenerOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds first_retry{100};  // the pause after a loss, doubled after each failed attempt
  std::chrono::milliseconds last_retry{5'000};
  std::string application_name;  // shown for the connection in pg_stat_activity; none when empty
  // After this long without a notification the server is asked a cheap query; a query or a handler
  // left without an answer for `answer_timeout` (`handler_timeout`) counts as a lost connection.
  std::chrono::milliseconds heartbeat_interval{10'000};
  std::chrono::milliseconds answer_timeout{10'000};
  std::chrono::milliseconds handler_timeout{60'000};
};

// Each runs on the listener's thread, one at a time. They may block and may query `conn`, the
// listener's own connection (notifications that come meanwhile wait for the next `heard`), leaving no
// transaction open on it. An exception they throw counts as a lost connection.
struct ListenerHandlers {
  // The payloads that were waiting, in the order the server delivered them.
  std::function<void(std::vector<std::string>& payloads, pqxx::connection& conn)> heard;
  // Listening: on the first connection (`again` false) and on every one after a loss (`again` true).
  std::function<void(pqxx::connection& conn, bool again)> listening;
  // The connection was lost (`away` zero) or could not be had again (`away` since the loss).
  std::function<void(const Error& error, std::chrono::steady_clock::duration away)> lost;
};

class Listener {
 public:
  // Connects, listens and runs `listening` before returning; a failure of any of them is the error.
  static Result<std::unique_ptr<Listener>> start(std::string url, std::string channel,
                                                 ListenerHandlers handlers, ListenerOptions options = {});
  // Stops the thread, after the handler it may be running.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  struct State;

 private:
  explicit Listener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kiv::pg

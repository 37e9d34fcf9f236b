#pragma once
// A running kiv-service on an enrolled, logged-in home whose centre is a fake of the test's own, for
// the control, UI and voice routes. Every reply the service gives and everything it logs is kept; at
// the end none of it may hold the session token or a voice grant's token.

#include <algorithm>
#include <map>
#include <mutex>

#include "content_fixture.hpp"
#include "testing/fake_centre.hpp"

namespace kiv::service::test {

using testing::Canned;
using testing::FakeCentre;
using testing::Seen;

inline constexpr std::string_view kSessionToken = "session-secret-9f2c";
inline constexpr std::string_view kGrantToken = "grant-secret-41d7";

// A control state as the centre writes it.
inline std::string control_state(bool stopped, std::optional<std::string> reason = std::nullopt) {
  json::Value v{{"global_stop", stopped}};
  if (reason) v["reason"] = *reason;
  v["updated_at"] = "2026-03-01T10:00:00Z";
  return json::to_text(v);
}

// A voice grant whose expiry lies `seconds` from now (in the past when negative).
inline std::string grant(std::int64_t seconds, std::string_view token = kGrantToken) {
  auto expires = core::now_utc();
  expires.seconds += seconds;
  return json::to_text(json::Value{
      {"token", std::string(token)}, {"expires_at", core::rfc3339_z(expires)}, {"kind", "realtime"}});
}

class CentreBacked : public Content {
 protected:
  CentreBacked()
      : centre_({{"GET", "/v1/control"},
                 {"POST", "/v1/control/stop"},
                 {"DELETE", "/v1/control/stop"},
                 {"POST", "/v1/voice/session"},
                 {"POST", "/v1/sync/push"},
                 {"GET", "/v1/sync/pull"}}) {
    centre_.answer([this](const Seen& seen) {
      std::lock_guard lock(mutex_);
      auto path = seen.target.substr(0, seen.target.find('?'));
      auto it = answers_.find(seen.method + " " + path);
      return it == answers_.end() ? Canned{404, ""} : it->second;
    });
    answer("GET /v1/sync/pull", 200,
           R"({"events":[],"next_seq":0,"has_more":false,"server_time":"2026-03-01T10:00:00Z"})");
  }

  void SetUp() override {
    Content::SetUp();
    log_in(centre_.url());
  }

  void TearDown() override {
    Content::TearDown();
    std::vector<std::string> texts = replies_;
    texts.push_back(service_->out());
    texts.push_back(service_->err());
    for (const auto& text : texts) {
      for (auto secret : {kSessionToken, kGrantToken}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in: " << text;
      }
    }
  }

  // The sync loop and the voice adapter at debug too, so that their lines are searched as well.
  std::vector<std::string> extra_env() const override { return {"KIV_LOG=kiv=debug,http=warn"}; }

  void log_in(const std::string& server, std::int64_t seconds = 3600) {
    auto expires = core::now_utc();
    expires.seconds += seconds;
    ASSERT_TRUE(
        home::save_session(home_, home::Session{server, std::string(kSessionToken), expires, std::nullopt}));
  }
  void log_out() { ASSERT_TRUE(home::clear_session(home_)); }

  // What the centre answers to "METHOD /path" from now on.
  void answer(const std::string& route, unsigned status, std::string body) {
    std::lock_guard lock(mutex_);
    answers_[route] = Canned{status, std::move(body)};
  }

  // The requests the centre received on "METHOD /path".
  std::vector<Seen> sent(std::string_view route) const {
    std::vector<Seen> out;
    for (auto& s : centre_.seen()) {
      if (s.method + " " + s.target.substr(0, s.target.find('?')) == route) out.push_back(s);
    }
    return out;
  }

  Reply send(std::string_view method, std::string_view target, std::string_view body = {}) {
    auto reply = Content::send(method, target, body);
    replies_.push_back(reply.body);
    return reply;
  }
  Reply post(std::string_view target, std::string_view body = "{}") { return send("POST", target, body); }
  Reply get(std::string_view target) { return send("GET", target); }
  Reply del(std::string_view target) { return send("DELETE", target); }
  Reply command(std::string_view text) {
    return post("/v1/ui/command", json::to_text(json::Value{{"text", text}}));
  }
  bool stop_active() { return get("/v1/status").json["stop_active"].get<bool>(); }

  // Log lines of the service so far that contain `text`.
  std::size_t logged(std::string_view text) const {
    const auto err = service_->err();
    std::size_t n = 0;
    for (auto at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
    return n;
  }

  FakeCentre centre_;
  mutable std::mutex mutex_;
  std::map<std::string, Canned> answers_;
  std::vector<std::string> replies_;
};

}  // namespace kiv::service::test

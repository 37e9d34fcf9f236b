/*
 * Checks how failures become HTTP answers: the status, the JSON body and what reaches the log.
 * Errors arrive as a core kind, as a store error or as a missing session, and CentreApiError or
 * answer() turns each into a response. The rule throughout is that a caller's own mistake is
 * explained to the caller, while a fault of the server is answered in general words.
 */
#include <gtest/gtest.h>

#include "kiv-sync/control.hpp"
#include "server/error.hpp"
#include "server/routes/handler.hpp"
#include "testing/log_capture.hpp"

using namespace kiv;
using server::CentreApiError;

TEST(CentreErrors, EveryKindHasItsStatusCodeAndMessage) {
  struct Case {
    core::Kind kind;
    unsigned status;
    const char* code;
    const char* message;  // of the answer to the message "x"
    bool logged;
  };
  const Case cases[] = {
      {core::Kind::InvalidInput, 400, "invalid_input", "invalid input: x", false},
      {core::Kind::NotFound, 404, "not_found", "not found: x", false},
      {core::Kind::Unauthorized, 401, "unauthorized", "unauthorized: x", false},
      {core::Kind::Forbidden, 403, "forbidden", "forbidden: x", false},
      {core::Kind::Conflict, 409, "conflict", "conflict: x", false},
      {core::Kind::PayloadTooLarge, 413, "payload_too_large", "payload too large: x", false},
      {core::Kind::RateLimited, 429, "rate_limited", "rate limited: x", false},
      {core::Kind::Unavailable, 503, "unavailable", "internal error", true},
      {core::Kind::Storage, 500, "storage_error", "internal error", true},
      {core::Kind::Internal, 500, "internal_error", "internal error", true},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so the captured text belongs to that case alone.
    kiv::testing::LogCapture log(server::kErrorLogTarget);
    core::ErrorKind error{c.kind, "x"};
    auto response = CentreApiError::from_error_kind(error).into_response();
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(response.body,
              std::string(R"({"error":{"code":")") + c.code + R"(","message":")" + c.message + "\"}}");
    // Kinds with a 5xx status hide their message from the caller, so the log is the only place
    // where it can be found. The others explain themselves in the answer and log nothing.
    if (c.logged) {
      EXPECT_EQ(log.text(), "error internal error error=" + error.display() + "\n");
    } else {
      EXPECT_EQ(log.text(), "");
    }
  }
}

TEST(CentreErrors, StoreErrorsHideDatabaseFailures) {
  // One failure carries an SQLSTATE and the other a cause, yet the answer is the same for both;
  // the details go to the log alone.
  for (const auto& error :
       {store::StoreError::from_database(pg::Error{"duplicate key value", "23505", {}}),
        store::StoreError::from_migration(pg::Error{"migrations failed", {}, {"boom"}})}) {
    kiv::testing::LogCapture log(server::kErrorLogTarget);
    auto response = CentreApiError::from_store_error(error).into_response();
    EXPECT_EQ(response.status, 500u);
    EXPECT_EQ(response.body, R"({"error":{"code":"internal_error","message":"storage failure"}})");
    EXPECT_EQ(log.text(), "error storage failure error=" + error.text() + "\n");
  }
}

TEST(CentreErrors, SyncEngineMapsStoreErrorsToKinds) {
  // 23505 is PostgreSQL's code for a unique violation. It becomes a conflict with a fixed text, so
  // the database's own words do not reach the caller.
  EXPECT_EQ(
      store::map_store_error(store::StoreError::from_database(pg::Error{"duplicate key value", "23505", {}})),
      core::ErrorKind::conflict("record already exists"));
  // Without such a code the failure is a storage error, its text built from the message and its
  // cause.
  EXPECT_EQ(
      store::map_store_error(store::StoreError::from_database(pg::Error{"lost", {}, {"reset by peer"}})),
      core::ErrorKind::storage("lost: reset by peer"));
  // A refusal is answered as it is.
  EXPECT_EQ(*store::as_refusal(core::ErrorKind::invalid_input("bad")).refusal(),
            core::ErrorKind::invalid_input("bad"));
  // The next step for that conflict: the kind's prefix is put before the message, and 409 is the
  // status.
  auto conflict = CentreApiError::from_error_kind(core::ErrorKind::conflict("record already exists"));
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.message, "conflict: record already exists");
}

TEST(CentreErrors, MadeAnswersKeepTheirWords) {
  // Unlike from_error_kind, make puts no "forbidden: " before the message.
  auto e = CentreApiError::make(core::Kind::Forbidden, "device is not trusted").into_response();
  EXPECT_EQ(e.status, 403u);
  EXPECT_EQ(e.body, R"({"error":{"code":"forbidden","message":"device is not trusted"}})");
}

// A route answers a store call's outcome: its record as 200 JSON, a failure by what it is.
TEST(CentreErrors, OutcomesAnswerByWhatEndedThem) {
  struct Case {
    store::Failure failure;
    unsigned status;
    std::string body;
  };
  // Two storage failures here differ in their code: a StoreError answers internal_error, while a
  // core storage kind answers storage_error. Both are 500 and neither shows the word "lost".
  for (const auto& k : std::vector<Case>{
           {store::StoreError::from_database(pg::Error{"lost", {}, {}}), 500,
            R"({"error":{"code":"internal_error","message":"storage failure"}})"},
           {core::ErrorKind::not_found("device 7"), 404,
            R"({"error":{"code":"not_found","message":"not found: device 7"}})"},
           {core::ErrorKind::payload_too_large("big"), 413,
            R"({"error":{"code":"payload_too_large","message":"payload too large: big"}})"},
           {core::ErrorKind::storage("lost"), 500,
            R"({"error":{"code":"storage_error","message":"internal error"}})"},
           {store::NoSession{}, 401,
            R"({"error":{"code":"unauthorized","message":"session is invalid, expired or revoked"}})"},
       }) {
    kiv::testing::LogCapture log(server::kErrorLogTarget);
    // The function turns a successful result into the body; with a failure its 0 must not show up
    // in the answer.
    auto failed = server::answer(store::Outcome<int>(std::unexpect, k.failure), [](int) { return 0; });
    EXPECT_EQ(failed.status, k.status);
    EXPECT_EQ(failed.body, k.body);
  }
  // The missing reason is left out of the body rather than written as null, and 1,800,000,000
  // seconds after the epoch is 08:00 UTC on 15 January 2027.
  auto state = server::answer(store::Outcome<int>(7), [](int n) {
    return sync::ControlStateResponse{n == 7, std::nullopt, core::UtcTime{1'800'000'000, 0}};
  });
  EXPECT_EQ(state.status, 200u);
  EXPECT_EQ(state.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(state.body, R"({"global_stop":true,"updated_at":"2027-01-15T08:00:00Z"})");
}

/*
 * Defines the messages of the live channel as two closed variants, one per direction, with the
 * JSON table of each alternative. Incoming text goes through read_client_frame, which yields a
 * ClientFrame or a message; that message can be passed to bad_frame_error to make the answering
 * ServerFrame. The "type" tag belongs to the variant's table, not to the alternatives' own
 * records. Events travel up as NewEvent and down as SyncEvent, which adds the sequence number,
 * author device and storing time.
 */
#pragma once
// The frames of the live channel: what a device sends (ClientFrame) and what the centre sends
// (ServerFrame). One JSON object per text message, tagged by "type".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/api.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/json_types.hpp"
#include "kiv-sync/control.hpp"
#include "kiv-sync/event.hpp"
#include "kiv-sync/protocol.hpp"

namespace kiv::sync {

// ---- device to centre ----

struct ClientHello {
  // Presets this build's version for the sending side. A read hello must carry the number itself,
  // and a different one still parses, so the receiver has to compare it and can answer with
  // protocol_mismatch_error.
  std::uint32_t protocol_version = kProtocolVersion;
  core::Uuid device_id;
  std::optional<std::string> client_version;  // written as null when none
};

constexpr auto describe(json::tag<ClientHello>) {
  using F = ClientHello;
  return json::record<F>(
      "variant ClientFrame::Hello", json::required("protocol_version", &F::protocol_version),
      json::required("device_id", &F::device_id), json::defaulted("client_version", &F::client_version));
}

struct ClientPull {
  // Signed, and not range-checked when read: a negative value parses and is left to the consumer.
  std::int64_t since = 0;
  // None when the device names no limit. The width caps it at 4 294 967 295, so any tighter bound
  // is the consumer's to set.
  std::optional<std::uint32_t> limit;  // written as null when none
};

constexpr auto describe(json::tag<ClientPull>) {
  return json::record<ClientPull>("variant ClientFrame::Pull", json::required("since", &ClientPull::since),
                                  json::defaulted("limit", &ClientPull::limit));
}

struct ClientPush {
  // Parsing does not apply check_event_envelope: an event with hlc_wall_ms -1 reads without error
  // and is refused only by that check.
  std::vector<NewEvent> events;  // may be empty
};

constexpr auto describe(json::tag<ClientPush>) {
  return json::record<ClientPush>("variant ClientFrame::Push", json::required("events", &ClientPush::events));
}

struct ClientPing {
  std::int64_t ts_ms = 0;
};

constexpr auto describe(json::tag<ClientPing>) {
  return json::record<ClientPing>("variant ClientFrame::Ping", json::required("ts_ms", &ClientPing::ts_ms));
}

struct ClientApplied {
  std::int64_t seq = 0;
};

constexpr auto describe(json::tag<ClientApplied>) {
  return json::record<ClientApplied>("variant ClientFrame::Applied",
                                     json::required("seq", &ClientApplied::seq));
}

// Deriving from std::variant gives the frame a type of its own, for which describe can be
// overloaded, while the inherited constructors let an alternative convert to it directly.
struct ClientFrame : std::variant<ClientHello, ClientPull, ClientPush, ClientPing, ClientApplied> {
  using variant::variant;
  // Without this, a default-built frame would hold the first alternative, a ClientHello with the
  // current protocol version.
  ClientFrame() : variant(ClientPing{}) {}
};

constexpr auto describe(json::tag<ClientFrame>) {
  // These strings are the wire values of "type", so renaming one breaks peers that still use the
  // old one. ClientPing{5} travels as an object with "type" "ping" and "ts_ms" 5. An alternative
  // added to the variant needs its tag here as well.
  return json::tagged<ClientFrame>(
      "ClientFrame", "type", json::alternative<ClientHello>("hello"), json::alternative<ClientPull>("pull"),
      json::alternative<ClientPush>("push"), json::alternative<ClientPing>("ping"),
      json::alternative<ClientApplied>("applied"));
}

// Reads the whole text of one frame; the error is the reader's message, with its position where the
// fault lies in the text itself. Checks types and widths only.
std::expected<ClientFrame, std::string> read_client_frame(std::string_view text);

// ---- centre to device ----

struct ServerWelcome {
  core::Uuid session_id;
  core::Uuid device_id;
  core::Uuid user_id;
  // Required when read, like the rest of the welcome apart from stop_reason.
  std::uint32_t protocol_version = kProtocolVersion;
  core::UtcTime server_time;
  std::int64_t next_seq = 0;
  // Stands apart from the reason: a stop can be active with stop_reason null, so test this flag
  // and not the text.
  bool stop_active = false;
  std::optional<std::string> stop_reason;  // written as null when none
};

constexpr auto describe(json::tag<ServerWelcome>) {
  using F = ServerWelcome;
  return json::record<F>(
      "variant ServerFrame::Welcome", json::required("session_id", &F::session_id),
      json::required("device_id", &F::device_id), json::required("user_id", &F::user_id),
      json::required("protocol_version", &F::protocol_version),
      json::required("server_time", &F::server_time), json::required("next_seq", &F::next_seq),
      json::required("stop_active", &F::stop_active), json::optional("stop_reason", &F::stop_reason));
}

struct ServerEvents {
  std::vector<SyncEvent> events;
  std::int64_t next_seq = 0;
};

constexpr auto describe(json::tag<ServerEvents>) {
  return json::record<ServerEvents>("variant ServerFrame::Events",
                                    json::required("events", &ServerEvents::events),
                                    json::required("next_seq", &ServerEvents::next_seq));
}

struct ServerAck {
  std::uint32_t accepted = 0;
  // Counted apart from accepted, so a push that brings nothing new can still be acknowledged, with
  // accepted at 0.
  std::uint32_t duplicates = 0;
  std::int64_t next_seq = 0;
};

constexpr auto describe(json::tag<ServerAck>) {
  using F = ServerAck;
  return json::record<F>("variant ServerFrame::Ack", json::required("accepted", &F::accepted),
                         json::required("duplicates", &F::duplicates),
                         json::required("next_seq", &F::next_seq));
}

struct ServerPong {
  std::int64_t ts_ms = 0;
  core::UtcTime server_time;
};

constexpr auto describe(json::tag<ServerPong>) {
  return json::record<ServerPong>("variant ServerFrame::Pong", json::required("ts_ms", &ServerPong::ts_ms),
                                  json::required("server_time", &ServerPong::server_time));
}

struct ServerStop {
  StopScope scope = StopScope::Global;
  // One frame type serves both directions of the switch: true sets the stop for the scope, false
  // lifts it. A default-built frame therefore says no stop.
  bool active = false;
  std::optional<std::string> reason;  // written as null when none
};

constexpr auto describe(json::tag<ServerStop>) {
  return json::record<ServerStop>("variant ServerFrame::Stop", json::required("scope", &ServerStop::scope),
                                  json::required("active", &ServerStop::active),
                                  json::optional("reason", &ServerStop::reason));
}

struct ServerError {
  // Free text to the reader, so an unknown code still parses. The builders below fill it from
  // frame_code; tell errors apart by it, as the message varies with its cause.
  std::string code;
  std::string message;
};

constexpr auto describe(json::tag<ServerError>) {
  return json::record<ServerError>("variant ServerFrame::Error", json::required("code", &ServerError::code),
                                   json::required("message", &ServerError::message));
}

struct ServerFrame
    : std::variant<ServerWelcome, ServerEvents, ServerAck, ServerPong, ServerStop, ServerError> {
  using variant::variant;
  // Replaces the variant's own default, which would be a ServerWelcome; an unfilled frame is an
  // error with empty code and message instead.
  ServerFrame() : variant(ServerError{}) {}
};

constexpr auto describe(json::tag<ServerFrame>) {
  // The tags must stay distinct within this table, since the tag alone selects which record the
  // other members are read as.
  return json::tagged<ServerFrame>("ServerFrame", "type", json::alternative<ServerWelcome>("welcome"),
                                   json::alternative<ServerEvents>("events"),
                                   json::alternative<ServerAck>("ack"), json::alternative<ServerPong>("pong"),
                                   json::alternative<ServerStop>("stop"),
                                   json::alternative<ServerError>("error"));
}

// The error frames, each with its code (sync::frame_code, protocol.hpp).
// "could not parse frame: {reader's message}"
std::string bad_frame_message(std::string_view reader_message);
// Takes the bare reader message and adds the prefix itself; passing the result of
// bad_frame_message would put the prefix in twice.
ServerFrame bad_frame_error(std::string_view reader_message);
// "this server speaks protocol 1, client sent {}"
ServerFrame protocol_mismatch_error(std::uint32_t client_version);
// "session is no longer valid"
ServerFrame session_revoked_error();
// The failure's display text ("storage error: ...").
ServerFrame pull_failed_error(const core::ErrorKind& failure);
// The push and applied variants use the same display text as the pull one, so only the code tells
// which request failed.
ServerFrame push_failed_error(const core::ErrorKind& failure);
ServerFrame applied_failed_error(const core::ErrorKind& failure);
// "{} updates were dropped; pull from your cursor"
ServerFrame lagged_error(std::uint64_t dropped);

}  // namespace kiv::sync

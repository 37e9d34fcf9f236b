#pragma once
// The lines in which the command line shows replicated events and the replica's messages.

#include <string>

#include "kiv-api/conversation.hpp"
#include "kiv-sync/event.hpp"
#include "replica/not_applied.hpp"

namespace kiv::cli {

inline constexpr std::size_t kEventContentChars = 400;

// One event, without its line feed. A message: "#{seq} {HH:MM} [{device tag}] {role:<9} {content}",
// the content made one line of at most 400 characters; the time column is empty without a client
// time. A message whose payload does not read: "#{seq} message {entity id} (unrecognised payload)".
// Anything else: "#{seq} {entity type} {op}/{entity id}".
std::string event_line(const sync::SyncEvent& event);

// event_line on standard output, made safe for the terminal, with its line feed.
void print_event(const sync::SyncEvent& event);

// An event the replica kept as not applied, on standard output as a warning made safe for the
// terminal: "event {seq} not applied, passed: {reason}" and a line feed.
void print_not_applied(const replica::NotApplied& event);

// One message of `kiv messages`, without its line feed: "{HH:MM} [{device tag}] {role:<9} {content}
// ({seq N or local})", the content whole.
std::string message_line(const api::LocalMessage& message);

}  // namespace kiv::cli

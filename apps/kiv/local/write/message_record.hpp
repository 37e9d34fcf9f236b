#pragma once
// A message written on this device, by the service's message route and by the command line's send:
// its event, its row and the memories found in its text, all within one local write.

#include <cstdint>
#include <string>

#include "kiv-api/conversation.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "local/write/local_write.hpp"

namespace kiv::local {

struct RecordedMessage {
  core::Uuid event_id;
  core::Uuid message_id;
  core::Uuid conversation_id;
  std::uint64_t extracted = 0;  // memories recorded from the text
};

// The conversation is the request's, else the replica's default one (made on first use). The clock
// ticks first and the client time is read after it. `content` is stored as given. Nothing is
// committed: a failure leaves the write to be dropped whole.
core::Result<RecordedMessage> record_message(LocalWrite& write, const api::SendMessageRequest& body,
                                             std::string content);

}  // namespace kiv::local

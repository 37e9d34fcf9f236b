// kiv send: a message of the user written into the replica, then one push to the centre.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/process_end.hpp"
#include "cli/replica_context.hpp"
#include "cli/style.hpp"
#include "cli/terminal_text.hpp"
#include "cli/uuid_arg.hpp"
#include "kiv-core/text.hpp"
#include "kiv-sync/validate.hpp"
#include "local/sync/outbox_push.hpp"
#include "local/write/local_write.hpp"
#include "local/write/message_record.hpp"

namespace kiv::cli {

namespace {

// Puts one space before each word once there is text: see and you give "see you". Empty words at
// the start add nothing, while a later empty word still adds its space.
std::string joined(const Words& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// The message, its memories and their outbox entries in one write.
core::Result<local::RecordedMessage> record(sqlite::Connection& db, const core::Uuid& device_id,
                                            api::SendMessageRequest body) {
  // Begin, record and commit form one unit: a failure in record_message returns before the commit
  // is reached.
  auto write = local::begin_local_write(db, device_id);
  if (!write) return core::fail(std::move(write.error()));
  // record_message takes the content apart from the body, so the text is copied and the body
  // passed beside it stays whole.
  std::string content = body.text;
  auto recorded = local::record_message(*write, body, std::move(content));
  if (!recorded) return core::fail(std::move(recorded.error()));
  if (auto committed = local::commit_local_write(*write); !committed)
    return core::fail(std::move(committed.error()));
  return recorded;
}

}  // namespace

boost::asio::awaitable<core::Status> run_command(const Send& command, const Cli& cli) {
  // The text is checked before any file is touched; it is stored untrimmed.
  api::SendMessageRequest body;
  body.text = joined(command.text);
  // Blank text covers a message made only of spaces, which joining quoted words can produce.
  if (core::is_blank(body.text)) co_return core::fail(core::Error("message text cannot be empty"));
  // The limit counts characters, not bytes, and a message of exactly the limit passes.
  if (core::count_chars(body.text) > sync::kMaxMessageChars)
    co_return core::fail("message exceeds {} characters", sync::kMaxMessageChars);
  body.title = command.title;

  // The enrolment check precedes the conversation argument, so on a device that is not enrolled a
  // malformed id is not what gets reported.
  auto device = enrolled_link(cli);
  if (!device) co_return core::fail(std::move(device.error()));
  auto conversation = parse_uuid_arg(command.conversation, "conversation");
  if (!conversation) co_return core::fail(std::move(conversation.error()));
  body.conversation = *conversation;

  // body is moved into the write and must not be read after this point; later output uses
  // recorded.
  auto recorded = co_await local::on_replica_write(device->replica, [&](sqlite::Connection& db) {
    return record(db, device->device_id, std::move(body));
  });
  if (!recorded) co_return core::fail(std::move(recorded.error()));
  // The message is committed by now, so a failed push ends the command with an error while the
  // message stays in the replica.
  auto pushed = co_await local::sync_push(device->replica, *device->link, device->session.token);
  if (!pushed) co_return core::fail(std::move(pushed.error()));

  const std::string conversation_id = recorded->conversation_id.to_string();
  // The push count decides the wording: above zero is shown as sent, and zero means that nothing
  // went out and the message waits in the replica.
  if (pushed->pushed > 0) {
    write_out(style_ok("Sent to conversation " + conversation_id) + "\n");
  } else {
    write_out(style_warn("Queued offline in conversation " + conversation_id) + "\n");
  }
  // One extracted memory prints "memory" and three print "memories"; zero prints no line.
  if (recorded->extracted > 0) {
    write_out(
        fmt::format("Extracted {} memor{}\n", recorded->extracted, recorded->extracted == 1 ? "y" : "ies"));
  }
  // A push can succeed as a call and still carry an error text. That text goes to standard error
  // as a notice, and the command still ends with success.
  if (pushed->error) write_err(terminal_safe("centre unreachable: " + *pushed->error) + "\n");
  co_return core::Status{};
}

}  // namespace kiv::cli

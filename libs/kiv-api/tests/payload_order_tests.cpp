// Event payloads as values: members in name order.

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "json/api.hpp"
#include "kiv-sync/payloads.hpp"

namespace kiv::api::test {
namespace {

const std::string A(kIdA);
const std::string B(kIdB);

TEST(PayloadValues, MembersComeOutInNameOrder) {
  sync::MessagePayload message;
  message.conversation_id = id_a();
  message.content = "tab\tline\n\x01 caf\xc3\xa9";
  message.client_time = at("2026-03-01T08:05:09.120Z");
  EXPECT_EQ(json::to_text(json::to_value(message)),
            R"({"agent_id":null,"client_time":"2026-03-01T08:05:09.120Z","content":"tab\tline\n\u0001 caf)"
            "\xc3\xa9"
            R"(",)"
            R"("conversation_id":")" +
                A + R"(","conversation_title":null,"role":"user"})");

  sync::FilePayload archived;
  archived.name = "a";
  archived.content_hash = "h";
  archived.size_bytes = 1;
  archived.version = 2;
  archived.archive_id = id_b();
  archived.reason = "old";
  archived.metadata = json::Value::object({{"z", true}, {"a", 1}});
  EXPECT_EQ(json::to_text(json::to_value(archived)),
            R"({"archive_id":")" + B +
                R"(","content_hash":"h","metadata":{"a":1,"z":true},"name":"a",)"
                R"("reason":"old","size_bytes":1,"version":2})");

  sync::ConflictResolutionPayload resolution{id_a(), id_b(), "merge", std::nullopt, nullptr, std::nullopt};
  EXPECT_EQ(json::to_text(json::to_value(resolution)),
            R"({"choice":"merge","conflict_id":")" + A + R"(","item_id":")" + B + R"(","value":null})");

  sync::MemoryPayload memory;
  memory.kind = "preference";
  memory.key = "editor";
  memory.summary = "s";
  memory.value = "vim";
  memory.base_version = 3;
  memory.base_value = nullptr;
  memory.extracted_by = std::string(sync::kRuleExtractor);
  memory.source_message_id = id_a();
  EXPECT_EQ(json::to_text(json::to_value(memory)),
            R"({"base_value":null,"base_version":3,"extracted_by":"rule-extractor","key":"editor",)"
            R"("kind":"preference","source_message_id":")" +
                A + R"(","summary":"s","value":"vim"})");
}

}  // namespace
}  // namespace kiv::api::test

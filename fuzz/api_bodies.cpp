// The request bodies of the local API, each read as its route reads it; every record is tried on
// every input.

#include <cstddef>
#include <cstdint>

#include "fuzz/check.hpp"
#include "kiv-api/agent.hpp"
#include "kiv-api/conversation.hpp"
#include "kiv-api/file.hpp"
#include "kiv-api/memory.hpp"
#include "kiv-api/status.hpp"
#include "kiv-api/ui.hpp"
#include "kiv-api/voice.hpp"
#include "kiv-core/base64.hpp"

// `text` views the fuzzer's own buffer, so it holds only for this call. A type that refuses the
// text does not end the run: its call returns nothing and the next type gets the same bytes. Only
// a broken check aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kiv;
  const std::string_view text = fuzz::as_text(data, size);
  fuzz::read_body_and_check<api::SendMessageRequest>(text, "SendMessageRequest");
  fuzz::read_body_and_check<api::MemoryAddRequest>(text, "MemoryAddRequest");
  fuzz::read_body_and_check<api::MemorySearchRequest>(text, "MemorySearchRequest");
  fuzz::read_body_and_check<api::MemoryExtractRequest>(text, "MemoryExtractRequest");
  fuzz::read_body_and_check<api::ConflictResolveRequest>(text, "ConflictResolveRequest");
  // A patch that arrives here has already passed the round trips; is_empty runs only to show that
  // it copes with whatever was read, so its answer is dropped.
  if (auto patch = fuzz::read_body_and_check<api::UiStatePatch>(text, "UiStatePatch")) {
    (void)api::is_empty(*patch);
  }
  fuzz::read_body_and_check<api::ControlRequest>(text, "ControlRequest");
  // Decoding needs both a record that was read and content present in it. The content may be bad
  // base64, and a refusal is as good as bytes here; fuzz/base64.cpp compares the decoder's
  // answers.
  if (auto file = fuzz::read_body_and_check<api::FileRegisterRequest>(text, "FileRegisterRequest");
      file && file->content_base64) {
    (void)core::decode_base64(*file->content_base64);
  }
  fuzz::read_body_and_check<api::FileArchiveRequest>(text, "FileArchiveRequest");
  fuzz::read_body_and_check<api::StopRequest>(text, "StopRequest");
  fuzz::read_body_and_check<api::VoiceSettings>(text, "VoiceSettings");
  fuzz::read_body_and_check<api::VoiceTranscriptRequest>(text, "VoiceTranscriptRequest");
  fuzz::read_body_and_check<api::AgentTask>(text, "AgentTask");
  fuzz::read_body_and_check<api::WorktreeRemoveRequest>(text, "WorktreeRemoveRequest");
  return 0;
}

// OpenCode's standard output as the agent runner reads it: bytes framed into lines (the same lines
// however the stream is cut into reads), each line valid UTF-8 and never longer than the limit allows,
// and from each line a progress text that is never blank, with the summary following what was sent.

#include "kiv-agents/opencode_output.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.hpp"
#include "kiv-agents/line_framer.hpp"
#include "kiv-core/text.hpp"

namespace {

using namespace kiv;

// A small limit, so that inputs reach the cut.
constexpr std::size_t kLimit = 64;

std::vector<std::string> frame(std::string_view bytes, std::size_t chunk) {
  agents::LineFramer framer(kLimit);
  std::vector<std::string> lines;
  auto keep = [&](std::string line) { lines.push_back(std::move(line)); };
  for (std::size_t i = 0; i < bytes.size(); i += chunk) framer.feed(bytes.substr(i, chunk), keep);
  framer.finish(keep);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 16;
  const std::string_view bytes = fuzz::as_text(data + 1, size - 1);

  const auto lines = frame(bytes, bytes.size() + 1);
  fuzz::check(frame(bytes, chunk) == lines, "other lines when read in other pieces", bytes);

  agents::OutputSummary summary;
  for (const auto& line : lines) {
    // Each cut-off byte is at most one replacement character of three bytes.
    fuzz::check(core::is_utf8(line) && line.size() <= 3 * kLimit, "a line that is not UTF-8 or too long",
                line);
    const auto before = summary.last_text;
    auto progress = agents::opencode_line_progress(line, summary);
    if (progress) {
      fuzz::check(!core::is_blank(*progress), "a blank progress text", line, *progress);
      fuzz::check(summary.last_text == *progress, "the summary is not the last text sent", line, *progress);
    } else {
      fuzz::check(summary.last_text == before, "the summary changed without a progress text", line);
    }
    if (summary.session_id) fuzz::check(core::is_utf8(*summary.session_id), "a session id not UTF-8", line);
  }
  return 0;
}

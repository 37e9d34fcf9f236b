/*
 * Feeds a LineReader pieces of text and drains it after each one, to pin down how it splits lines.
 * An LF ends a line, CRs directly before it are dropped, and bytes with no LF yet stay pending
 * until a later feed. One test cuts a fixed text at every pair of points; the other repeats split
 * lines and watches the pending count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/line_reader.hpp"

namespace kiv::http {
namespace {

std::vector<std::string> lines_of(LineReader& reader) {
  // An empty line comes back as an engaged value holding "", so the loop ends only when no
  // complete line is left.
  std::vector<std::string> out;
  while (auto line = reader.next_line()) out.emplace_back(*line);
  return out;
}

// The lines come out the same for every way of cutting the bytes in two, and in three.
TEST(LineReader, LinesDoNotDependOnWherePiecesFall) {
  const std::string body = "event: agent\r\nid: 3\ndata: {\"text\":\"\xc3\xb6\"}\r\r\n\n:\nlone\rcr\nrest";
  const std::vector<std::string> expected = {
      "event: agent", "id: 3", "data: {\"text\":\"\xc3\xb6\"}", "", ":", "lone\rcr"};
  for (std::size_t a = 0; a <= body.size(); ++a) {
    // Starting b at a allows empty pieces: a = b = 0 puts the whole text in the third one.
    for (std::size_t b = a; b <= body.size(); ++b) {
      LineReader reader;
      std::vector<std::string> got;
      for (auto piece : {body.substr(0, a), body.substr(a, b - a), body.substr(b)}) {
        reader.feed(piece);
        for (auto& line : lines_of(reader)) got.push_back(line);
      }
      ASSERT_EQ(got, expected) << a << " " << b;
      EXPECT_EQ(reader.pending(), 4u);  // "rest" waits for its LF
    }
  }
}

TEST(LineReader, KeepsOnlyTheUnfinishedLine) {
  LineReader reader;
  const std::string line = "data: " + std::string(100, 'x') + "\n";
  for (int i = 0; i < 1000; ++i) {
    reader.feed(line + "data: ");
    ASSERT_EQ(lines_of(reader).size(), 1u);
    // The reader already holds the six bytes of "data: ", so this piece brings the 100 x and the
    // LF that complete the line.
    reader.feed(std::string_view(line).substr(6));
    ASSERT_EQ(lines_of(reader).size(), 1u);
    EXPECT_EQ(reader.pending(), 0u);
  }
  reader.feed("no line feed yet");
  EXPECT_FALSE(reader.next_line());
  reader.feed(" still none");
  EXPECT_FALSE(reader.next_line());
  reader.feed("\n");
  EXPECT_EQ(reader.next_line(), "no line feed yet still none");
}

}  // namespace
}  // namespace kiv::http

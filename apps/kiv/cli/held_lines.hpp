#pragma once
// Lines a command prints only once it has said something else first (`kiv sync`'s event lines after its
// summary): the first kHeldLineBytes in memory, the rest in an unnamed temporary file, so the command's
// memory does not grow with what it prints.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kiv-core/error.hpp"

namespace kiv::cli {

inline constexpr std::size_t kHeldLineBytes = 16 * 1024;

class HeldLines {
 public:
  explicit HeldLines(std::size_t memory_bytes = kHeldLineBytes) : memory_bytes_(memory_bytes) {}

  // The line and its line feed, after those added before.
  void add(std::string_view line);

  // Every line in the order added, through `out` in pieces; the file is gone with the object (it has no
  // name). Fails when lines could not be kept (saying how many) or read back.
  core::Status write_to(const std::function<void(std::string_view)>& out);

 private:
  struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  void fail(std::string_view why);  // keeps the first failure, with errno's text

  std::size_t memory_bytes_;
  std::string memory_;
  std::unique_ptr<std::FILE, CloseFile> file_;
  std::optional<core::Error> failure_;
  std::uint64_t in_file_ = 0;
  std::uint64_t lost_ = 0;  // lines not kept
};

}  // namespace kiv::cli

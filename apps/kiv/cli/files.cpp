// kiv files: the registered files as the local service lists them.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/style.hpp"
#include "cli/terminal_text.hpp"
#include "kiv-api/file.hpp"
#include "kiv-core/text.hpp"

namespace kiv::cli {

namespace {

// Lists registered files as a table, or prints one sentence when there are none. The command
// builds a query path and hands it to print_local, which fetches the record and passes its files
// to the table function.
std::string file_list_text(const std::vector<api::FileDto>& files) {
  if (files.empty()) return "No files registered yet.\n";
  std::string out = section_header("files") + "\n";
  append_safe_line(out, fmt::format("{:<36} {:<24} {:<8} V  NAME", "ID", "HASH", "BYTES"));
  for (const auto& file : files) {
    // Only the first 16 characters of the hash are shown, then padded to 24 to fill the HASH
    // column.
    const std::string hash = std::string(core::first_chars(file.content_hash, 16));
    append_safe_line(
        out, fmt::format("{:<36} {} {:<8} {}  {}{}", file.id.to_string(), core::pad_right(hash, 24),
                         file.size_bytes, file.version, file.name, file.archived_at ? " (archived)" : ""));
  }
  return out;
}

}  // namespace

boost::asio::awaitable<core::Status> run_command(const Files& command, const Cli&) {
  std::string path = add_query_param("/v1/files", "limit", command.limit);
  // A plain "&" is enough because add_query_param has already started the query: limit 100 gives
  // "/v1/files?limit=100&archived=true".
  if (command.archived) path += "&archived=true";
  return print_local<api::FileListResponse>("GET", std::move(path),
                                            [](const auto& listed) { return file_list_text(listed.files); });
}

}  // namespace kiv::cli

// kiv agent-runtime: where the local service runs its coding agent, shown or chosen.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cli/agent_commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"
#include "kiv-agents/managed_install.hpp"
#include "kiv-agents/settings.hpp"
#include "kiv-home/home_dir.hpp"

namespace kiv::cli {

namespace {

// Truncates and writes the file in place; its directory is not made here.
core::Status write_runtime_file(const std::filesystem::path& path, std::string_view content) {
  // Takes the code as an argument because errno may change before the message is built.
  const auto failed = [&](int code) {
    return core::fail(core::Error(std::error_code(code, std::system_category()).message())
                          .context("could not write " + path.string()));
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failed(errno);
  // A write may take only part of the content. If 3 of the 7 bytes of "docker\n" are taken,
  // "ker\n" remains for the next round.
  while (!content.empty()) {
    const ssize_t put = ::write(fd, content.data(), content.size());
    // A signal interrupted the call before anything was written, so the same bytes are tried
    // again.
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      // Saved first, since close may overwrite errno.
      const int code = errno;
      ::close(fd);
      return failed(code);
    }
    content.remove_prefix(static_cast<std::size_t>(put));
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return failed(errno);
  return {};
}

}  // namespace

boost::asio::awaitable<core::Status> run_command(const AgentRuntime& command, const Cli&) {
  auto home = home::home_dir();
  if (!home) co_return core::fail(std::move(home.error()));
  const auto root = agents::managed_agent_dir(*home);
  const auto file = *home / "agents" / "runtime";
  const api::AgentRuntime current = agents::load_agent_runtime(root);

  // Without an argument the command only reads: no file is written and the service is not called.
  if (!command.runtime) {
    write_out(terminal_safe(
        fmt::format("agent runtime: {} (persisted: {})\n", json::enum_text(current), file.string())));
    co_return core::Status{};
  }
  // Checked before the file is opened, because opening truncates it; an unknown word leaves the
  // stored setting as it was.
  const auto chosen = api::parse_runtime_setting(*command.runtime);
  if (!chosen) {
    co_return core::fail(
        core::Error::format("unknown runtime `{}`; choose `local` or `docker`", *command.runtime));
  }
  const std::string word(json::enum_text(*chosen));
  // The file is written before the reload is asked for, so the new word is in place by then. If
  // the reload fails, the command reports the error and the file keeps the new word.
  if (auto written = write_runtime_file(file, word + "\n"); !written) co_return written;

  auto count = co_await local_call<std::uint64_t>("POST", "/v1/agents/reload");
  if (!count) co_return core::fail(std::move(count.error()));
  write_out(fmt::format("agent runtime: {} (reloaded {} adapter(s))\n", word, *count));
  co_return core::Status{};
}

}  // namespace kiv::cli

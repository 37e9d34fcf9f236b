/*
 * Hashes programs and reads back the manifest of an installed one, accepting it only when it
 * agrees with what is on disk. load_managed_install parses the manifest, compares its root with
 * the given directory, checks that the program is a regular file inside it, and hashes the program
 * last, as the costliest step. A missing manifest is a success without a value, while a failed
 * check is an error.
 */
#include "kiv-agents/managed_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "kiv-agents/command_lines.hpp"
#include "kiv-core/sha256.hpp"
#include "kiv-core/text.hpp"
#include "kiv-home/private_file.hpp"

namespace kiv::agents {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHashPiece = 64 * 1024;

core::Error os_error(int err, std::string message) {
  return core::Error(std::error_code(err, std::system_category()).message()).context(std::move(message));
}

// The path made absolute with links resolved as far as it exists.
fs::path real_path(const fs::path& path) {
  std::error_code ec;
  auto real = fs::weakly_canonical(fs::absolute(path, ec), ec);
  // When links cannot be resolved, the path is only tidied as text, with "." and ".." folded.
  return ec ? path.lexically_normal() : real;
}

// Equal as directories: a trailing separator makes no difference.
bool same_directory(const fs::path& a, const fs::path& b) {
  // "/a/b/" has no file name, so its parent "/a/b" is taken; "/a/b" stays as it is.
  auto strip = [](fs::path p) { return p.has_filename() ? p : p.parent_path(); };
  return strip(real_path(a)) == strip(real_path(b));
}

// Hexadecimal digits may be in either case: "AB12" equals "ab12".
bool same_digest(std::string_view a, std::string_view b) {
  return core::to_lower(std::string(a)) == core::to_lower(std::string(b));
}

}  // namespace

core::Result<std::string> program_sha256(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::fail(os_error(errno, "could not read " + path.string()));
  core::Sha256Stream hash;
  std::vector<char> piece(kHashPiece);
  int err = 0;
  for (;;) {
    const ssize_t got = ::read(fd, piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    // Kept in err because the close below may change errno; a read of 0 bytes is the end of the
    // file and leaves err at 0.
    if (got < 0) err = errno;
    if (got <= 0) break;
    hash.update(std::string_view(piece.data(), static_cast<std::size_t>(got)));
  }
  ::close(fd);
  if (err != 0) return core::fail(os_error(err, "could not hash " + path.string()));
  return hash.finish_hex();
}

core::Result<std::optional<ManagedInstall>> load_managed_install(const fs::path& agent_dir) {
  const auto path = agent_dir / kInstallFile;
  struct stat st{};
  // A manifest that stat cannot reach counts as not installed; one that is there but cannot be
  // read or parsed is an error.
  if (::stat(path.c_str(), &st) != 0) return std::optional<ManagedInstall>{};

  auto text = home::read_text_file(path);
  if (!text) return core::fail(core::Error(text.error()));

  const auto invalid = "invalid manifest at " + path.string();
  auto install = json::from_text<ManagedInstall>(*text);
  if (!install) return core::fail(core::Error(install.error().with_path()).context(invalid));
  // What install.json names is what the host runs and what a container mounts: only the managed
  // directory of this home, and a program inside it, as the command line installed it.
  if (!same_directory(install->root, agent_dir)) {
    return core::fail(
        core::Error::format("root {} is not the managed directory {}", install->root, agent_dir.string())
            .context(invalid));
  }
  std::error_code ec;
  if (!fs::is_regular_file(install->binary, ec)) {
    return core::fail("managed OpenCode binary is missing: {}", install->binary);
  }
  // Links are resolved on both sides: a link in bin to a program elsewhere is refused here, though
  // it passes the regular-file test above.
  if (!path_within(real_path(install->binary), real_path(agent_dir))) {
    return core::fail(core::Error::format("binary {} lies outside the managed directory {}", install->binary,
                                          agent_dir.string())
                          .context(invalid));
  }
  // Each load that gets this far reads the whole program again, so changed content is noticed even
  // under the same path.
  auto digest = program_sha256(install->binary);
  if (!digest) return core::fail(std::move(digest.error()));
  if (!same_digest(*digest, install->sha256)) {
    return core::fail("managed OpenCode binary {} does not match the SHA-256 recorded in {}", install->binary,
                      path.string());
  }
  return std::optional<ManagedInstall>(std::move(*install));
}

}  // namespace kiv::agents

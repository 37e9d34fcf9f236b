#include "kiv-home/service_token.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "kiv-core/text.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-home/home_dir.hpp"
#include "kiv-home/private_file.hpp"

namespace kiv::home {

namespace {

std::string simple_hex(const core::Uuid& id) {
  auto out = id.to_string();
  std::erase(out, '-');
  return out;
}

std::string system_reason(int err) {
  return std::error_code(err, std::generic_category()).message();
}

core::Error write_error(const std::filesystem::path& path, std::string reason) {
  return core::Error(std::move(reason)).context("could not write " + display(path));
}

// Replaces a blank token file under an exclusive lock on it. Gives the token now in the file, or none
// when the file was replaced or removed meanwhile and the caller should look again.
core::Result<std::optional<std::string>> replace_blank(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return core::fail(core::Error(system_reason(errno)).context("could not read " + display(path)));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::flock(fd, LOCK_EX) != 0) return core::fail(write_error(path, system_reason(errno)));

  // Another program may have put a token in place while this one waited for the lock.
  struct stat held{};
  struct stat named{};
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
      held.st_dev != named.st_dev) {
    return std::optional<std::string>{};
  }
  auto text = read_text_file(path);
  if (!text) return core::fail(core::Error(text.error()).context("could not read " + display(path)));
  if (auto token = core::trim_white_space(*text); !token.empty()) return std::optional<std::string>(token);

  auto token = new_service_token();
  if (auto written = replace_private_file(path, token); !written)
    return core::fail(write_error(path, written.error()));
  return std::optional<std::string>(std::move(token));
}

}  // namespace

std::filesystem::path service_token_path(const std::filesystem::path& home) {
  return home / kServiceTokenFile;
}

std::string new_service_token() {
  return simple_hex(core::new_id()) + "-" + simple_hex(core::new_id());
}

core::Result<std::string> service_token(const std::filesystem::path& home) {
  auto path = service_token_path(home);
  // Each round either returns or has seen another program change the file; a few rounds settle it.
  for (int round = 0; round < 8; ++round) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status)) {
      auto text = read_text_file(path);
      if (!text) return core::fail(core::Error(text.error()).context("could not read " + display(path)));
      if (auto token = core::trim_white_space(*text); !token.empty()) return std::string(token);
      auto replaced = replace_blank(path);
      if (!replaced) return core::fail(std::move(replaced.error()));
      if (*replaced) return std::move(**replaced);
      continue;
    }
    if (auto made = ensure_home_dir(home); !made) return core::fail(std::move(made.error()));
    auto token = new_service_token();
    auto created = create_private_file(path, token);
    if (!created) return core::fail(write_error(path, created.error()));
    if (*created) return token;
  }
  return core::fail(write_error(path, "the file kept changing while it was being created"));
}

}  // namespace kiv::home

#include "kiv-home/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "kiv-core/text.hpp"
#include "kiv-core/uuid.hpp"

namespace kiv::home {

namespace {

std::string reason(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// Closes the descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes the whole content and flushes it to disk.
std::expected<void, std::string> write_flushed(int fd, std::string_view content) {
  while (!content.empty()) {
    auto n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(reason(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return std::unexpected(reason(errno));
  return {};
}

// Flushes the directory entry of a rename or link; a directory that cannot be opened is ignored.
void sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A fresh owner-only temporary file beside `path`, holding `content`, flushed to disk.
std::expected<std::filesystem::path, std::string> write_temp(const std::filesystem::path& path,
                                                             std::string_view content) {
  auto temp = path.parent_path() / ("." + path.filename().string() + ".tmp-" + core::new_id().to_string());
  Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.fd < 0) return std::unexpected(reason(errno));
  auto done = write_flushed(file.fd, content);
  if (!done) {
    ::unlink(temp.c_str());
    return std::unexpected(done.error());
  }
  return temp;
}

}  // namespace

std::expected<std::string, std::string> read_bytes_file(const std::filesystem::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return std::unexpected(reason(errno));
  std::string out;
  char buf[8192];
  while (true) {
    auto n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(reason(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  auto out = read_bytes_file(path);
  if (out && !core::is_utf8(*out)) return std::unexpected("stream did not contain valid UTF-8");
  return out;
}

std::expected<void, std::string> replace_private_file(const std::filesystem::path& path,
                                                      std::string_view content) {
  auto temp = write_temp(path, content);
  if (!temp) return std::unexpected(temp.error());
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    auto why = reason(errno);
    ::unlink(temp->c_str());
    return std::unexpected(why);
  }
  sync_dir(path.parent_path());
  return {};
}

std::expected<bool, std::string> create_private_file(const std::filesystem::path& path,
                                                     std::string_view content) {
  auto temp = write_temp(path, content);
  if (!temp) return std::unexpected(temp.error());
  // link() puts the complete file in place only when the name is free.
  int linked = ::link(temp->c_str(), path.c_str());
  int err = errno;
  ::unlink(temp->c_str());
  if (linked == 0) {
    sync_dir(path.parent_path());
    return true;
  }
  if (err == EEXIST) return false;
  if (err != EPERM && err != EOPNOTSUPP && err != EXDEV && err != EMLINK) return std::unexpected(reason(err));

  // A file system without hard links: create the name exclusively and fill it in place.
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.fd < 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(reason(errno));
  }
  if (auto done = write_flushed(file.fd, content); !done) return std::unexpected(done.error());
  sync_dir(path.parent_path());
  return true;
}

}  // namespace kiv::home

#include "local/base/home_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>

namespace kiv::local {

namespace {

struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t ctime_ns = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec,
                   st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

// One file's last reading and the stamp it was read under. The held copy is looked up under a shared
// lock; readings happen outside the lock.
template <class T>
class CachedFile {
 public:
  // A file changed less than `settled` before it was read may change again unnoticed within one tick
  // of the file system's clock, so its copy is not kept. A file absent both before and after its
  // reading is held as absent.
  template <class Load>
  T get(const std::filesystem::path& path, std::chrono::nanoseconds settled, Load load) {
    auto stamp = stamp_of(path);
    {
      std::shared_lock lock(mutex_);
      if (held_ && stamp == stamp_) return *held_;
    }
    const std::chrono::nanoseconds read_at = std::chrono::system_clock::now().time_since_epoch();
    T value = load();
    const bool keep = stamp ? read_at.count() - std::max(stamp->ctime_ns, stamp->mtime_ns) >= settled.count()
                            : !stamp_of(path);
    std::lock_guard lock(mutex_);
    held_.reset();
    if (keep) {
      stamp_ = stamp;
      held_ = value;
    }
    return value;
  }

 private:
  std::shared_mutex mutex_;
  std::optional<FileStamp> stamp_;
  std::optional<T> held_;
};

}  // namespace

struct HomeFiles::Cache {
  CachedFile<core::Result<home::Identity>> identity;
  CachedFile<core::Result<std::optional<home::Session>>> session;
};

HomeFiles::HomeFiles(std::filesystem::path home, std::chrono::nanoseconds settled)
    : home_(std::move(home)), settled_(settled), cache_(std::make_unique<Cache>()) {}
HomeFiles::~HomeFiles() = default;

core::Result<home::Identity> HomeFiles::identity() const {
  return cache_->identity.get(home::identity_path(home_), settled_,
                              [&] { return home::load_identity(home_); });
}

core::Result<std::optional<home::Session>> HomeFiles::session() const {
  return cache_->session.get(home::session_path(home_), settled_, [&] { return home::load_session(home_); });
}

core::Result<home::Session> HomeFiles::require_session() const {
  auto session = this->session();
  if (!session) return core::fail(std::move(session.error()));
  if (!*session) return core::fail(core::Error(std::string(home::kNotLoggedIn)));
  auto checked = home::check_session_expiry(std::move(*session));
  if (!checked) return core::fail(std::move(checked.error()));
  return std::move(**checked);
}

core::Result<core::Uuid> HomeFiles::enrolled_device() const {
  auto identity = this->identity();
  if (!identity) return core::fail(std::move(identity.error()));
  return home::require_enrolled(*identity);
}

}  // namespace kiv::local

#pragma once
// identity.json and session.json as the service reads them: read once, and again only when the file
// at the path changed. A file is known unchanged when its inode, size and change time are those of
// the copy held, and that change lay well before the copy was read; a file changed only just now is
// read again each time, since the file system's clock may not tell two quick writes apart.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "kiv-core/error.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-home/session.hpp"

namespace kiv::local {

class HomeFiles {
 public:
  // `settled`: how long before its reading a file's last change must lie for the copy to be kept.
  explicit HomeFiles(std::filesystem::path home, std::chrono::nanoseconds settled = std::chrono::seconds(2));
  ~HomeFiles();
  HomeFiles(const HomeFiles&) = delete;
  HomeFiles& operator=(const HomeFiles&) = delete;

  // As home::load_identity and home::load_session give them; safe from any thread.
  core::Result<home::Identity> identity() const;
  core::Result<std::optional<home::Session>> session() const;
  // session(), then "not logged in; run `kiv login`" without one and the expiry error for an expired one.
  core::Result<home::Session> require_session() const;
  // The device id of the identity; the identity reader's error, or home::kNotEnrolled.
  core::Result<core::Uuid> enrolled_device() const;

 private:
  struct Cache;
  std::filesystem::path home_;
  std::chrono::nanoseconds settled_;
  std::unique_ptr<Cache> cache_;
};

}  // namespace kiv::local

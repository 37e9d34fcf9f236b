#pragma once
// One service per home: an exclusive lock on <home>/service.lock, held for as long as the object
// lives. Ports are a setting, so a bound port says nothing about another service on the same home;
// the lock does, and it goes with the process however it ends.

#include <filesystem>
#include <string_view>

#include "kiv-core/error.hpp"

namespace kiv::service {

inline constexpr std::string_view kHomeLockFile = "service.lock";

class HomeLock {
 public:
  // Takes the lock without waiting (the home must exist). Failures: "another kiv-service is running
  // on {home}" (with its process id when the holder wrote one), or "could not lock {file}" over the
  // system's reason.
  static core::Result<HomeLock> take(const std::filesystem::path& home);

  HomeLock(HomeLock&& other) noexcept;
  HomeLock& operator=(HomeLock&& other) = delete;
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;
  ~HomeLock();

 private:
  explicit HomeLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kiv::service

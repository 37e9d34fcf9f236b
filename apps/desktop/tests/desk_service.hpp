#pragma once
// A real kiv-service on a loopback port of its own, over a home that holds the identity `kiv init`
// writes for the device "desk", without enrolment: messages are stored and queued for the centre.

#include <filesystem>
#include <string>

#include "testing/service_process.hpp"

namespace kiv::desktop::test {

class DeskService {
 public:
  // Throws when the identity cannot be written or the service does not start.
  DeskService(const std::filesystem::path& home, const std::filesystem::path& out_dir);

  const std::string& url() const { return url_; }
  std::string err() const { return process_.err(); }

 private:
  testing::ServiceProcess process_;
  std::string url_;
};

}  // namespace kiv::desktop::test

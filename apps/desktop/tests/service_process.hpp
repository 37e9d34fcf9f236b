#pragma once
// A real kiv-service on a loopback port of its own over a home that holds a device identity as
// `kiv init` writes it, without enrolment: messages are stored and queued for the centre.

#include <filesystem>
#include <string>

#include "child_process.hpp"

namespace kiv::desktop::test {

class RunningService {
 public:
  // Throws when the identity cannot be written or the service does not start.
  RunningService(const std::string& binary, const std::filesystem::path& home,
                 const std::filesystem::path& out_dir);

  const std::string& url() const { return url_; }
  std::string err() const { return process_.err(); }

 private:
  ChildProcess process_;
  std::string url_;
};

}  // namespace kiv::desktop::test

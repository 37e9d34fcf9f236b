#pragma once
// The real kiv-service binary run as a child process with an environment of the test's choosing, its
// standard output and error captured in files.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiv::service::test {

// A fresh directory removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

class ServiceProcess {
 public:
  // `env` is the whole environment of the child ("NAME=value"); `program` another binary to run the
  // same way (kiv-service by default).
  ServiceProcess(std::vector<std::string> args, std::vector<std::string> env,
                 const std::filesystem::path& out_dir, std::string program = KIV_SERVICE_BINARY);
  ~ServiceProcess();  // kills the child if it still runs
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  std::string out() const;
  std::string err() const;

  // The exit status once the child has ended, none if it has not within `timeout` (it is then killed).
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  void signal(int sig) const;
  // The port of the listening line, once it has been printed; 0 if the child ended first.
  std::uint16_t wait_for_port(std::chrono::milliseconds timeout = std::chrono::seconds(15));

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

// The environment a service test starts from: KIV_HOME set, nothing else of the parent's.
std::vector<std::string> service_env(const std::filesystem::path& home);

std::string read_file(const std::filesystem::path& path);

}  // namespace kiv::service::test

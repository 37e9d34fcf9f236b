/*
 * Drives a bash process by writing script text into a FIFO and learns the results from files that
 * the script fills. Each command takes the next number, which names its files in the terminal's
 * folder, so a late writer cannot mix with a later command. `run` keeps the shell busy until the
 * command ends, while `start` leaves it free and hands back a Job. The static functions work from
 * the paths and the group in that Job alone, by polling.
 */
#include "terminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "testing/temp_dir.hpp"

namespace kiv::first_steps::test {

namespace {

using Clock = std::chrono::steady_clock;

// A file's text once it is a whole line (a status or a pid written by echo).
std::optional<std::string> line_in(const fs::path& path) {
  std::string text = testing::read_file(path);
  // The redirection creates the file before echo fills it, so an empty text means "not yet". The
  // final newline shows that the number is complete.
  if (text.empty() || text.back() != '\n') return std::nullopt;
  text.pop_back();
  return text;
}

std::optional<std::string> wait_line(const fs::path& path, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  for (;;) {
    if (auto line = line_in(path)) return line;
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string quoted(const fs::path& path) {
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

Terminal::Terminal(const fs::path& dir, const fs::path& cwd, std::vector<std::string> env) : dir_(dir) {
  fs::create_directories(dir_);
  auto fifo = dir_ / "typed";
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  // Read and write, so that opening does not wait for the shell and the shell sees no end of input.
  fifo_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (fifo_ < 0) throw std::runtime_error("could not open the FIFO");
  shell_ = std::make_unique<testing::ChildProcess>(
      "/bin/bash", std::vector<std::string>{"--norc", fifo.string()}, std::move(env), dir_);
  // Job control gives each job a process group of its own.
  type("set -m\ncd " + quoted(cwd) + "\n");
}

Terminal::~Terminal() {
  for (const auto& job : jobs_) {
    // A job with a status line has ended, and its group number may since belong to other
    // processes, so only the others are killed. The negative number addresses the whole group.
    if (!line_in(job.status)) ::kill(-job.group, SIGKILL);
  }
  // This must come before the wait: closing the writing end gives bash its end of input, on which
  // it exits. A shell still busy with a command after five seconds is killed.
  if (fifo_ >= 0) ::close(fifo_);
  if (shell_ && !shell_->wait(std::chrono::seconds(5))) shell_->kill();
}

void Terminal::type(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so the loop goes on from what was accepted.
    auto n = ::write(fifo_, text.data() + done, text.size() - done);
    if (n <= 0) throw std::runtime_error("could not type into the shell");
    done += static_cast<std::size_t>(n);
  }
}

fs::path Terminal::file(int n, const char* suffix) const {
  return dir_ / (std::to_string(n) + suffix);
}

std::optional<Typed> Terminal::run(const std::string& command, std::chrono::milliseconds limit) {
  int n = next_++;
  // Braces run the command in the shell itself, so an export lasts, where a subshell would lose
  // it. The newline before the closing brace keeps a trailing comment in the command from
  // swallowing it.
  type("{ " + command + "\n} >" + quoted(file(n, ".out")) + " 2>" + quoted(file(n, ".err")) + "; echo $? >" +
       quoted(file(n, ".status")) + "\n");
  auto status = wait_line(file(n, ".status"), limit);
  if (!status) return std::nullopt;
  return Typed{std::stoi(*status), testing::read_file(file(n, ".out")), testing::read_file(file(n, ".err"))};
}

Job Terminal::start(const std::string& command) {
  int n = next_++;
  Job job{command, -1, file(n, ".out"), file(n, ".err"), file(n, ".status")};
  // The job's shell outlives the SIGTERM (its trap does nothing) to write the command's own status.
  type("{ trap : TERM; " + command + "\necho $? >" + quoted(job.status) + "\n} >" + quoted(job.out) + " 2>" +
       quoted(job.err) + " &\necho $! >" + quoted(file(n, ".pid")) + "\n");
  // Under job control the pid in $! is also the number of the job's process group. The shell gets
  // to this only once the commands typed before have ended.
  auto pid = wait_line(file(n, ".pid"), std::chrono::seconds(10));
  if (!pid) throw std::runtime_error("the shell did not start " + command);
  job.group = std::stoi(*pid);
  jobs_.push_back(job);
  return job;
}

Typed Terminal::seen(const Job& job) {
  // The status is read before the output, so once it is set the files already hold everything the
  // command itself wrote.
  auto status = line_in(job.status);
  return Typed{status ? std::stoi(*status) : -1, testing::read_file(job.out), testing::read_file(job.err)};
}

std::optional<int> Terminal::wait(const Job& job, std::chrono::milliseconds limit) {
  auto status = wait_line(job.status, limit);
  if (!status) return std::nullopt;
  return std::stoi(*status);
}

bool Terminal::wait_for(const Job& job, const std::string& text, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  for (;;) {
    // The output is looked at before the status, so a job that printed the text and ended before
    // the call still counts. Only standard output is searched.
    if (testing::read_file(job.out).find(text) != std::string::npos) return true;
    if (line_in(job.status) || Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The job must come from `start`: the default group of -1 would turn into process 1 here.
void Terminal::stop(const Job& job) {
  ::kill(-job.group, SIGTERM);
}

}  // namespace kiv::first_steps::test

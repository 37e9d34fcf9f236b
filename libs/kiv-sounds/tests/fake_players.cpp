/*
 * Writes shell scripts that act as audio players and runs the cue driver against them. The driver
 * gets the script directory as its PATH and starts the scripts, which log to "calls" and save
 * their input; the reading methods then bring those files back for the tests. Programs used inside
 * the scripts are named by full path, since that PATH does not lead to the system's directories.
 */
#include "fake_players.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "process/run.hpp"

namespace kiv::sounds::test {

namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty string, so calls gives no lines when no player was started.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string play_branch(const std::string& behaviour) {
  if (behaviour == "read") return "/bin/cat > \"$d/$n.$c.pcm\"";
  if (behaviour == "slow") return "/bin/cat > \"$d/$n.$c.pcm\"; /bin/sleep 0.2";
  // The shell exits here, before it reaches the script's "end" line.
  if (behaviour == "exit") return "exec 0<&-; exit 0";
  // exec keeps the process id already logged, so killing or checking that id reaches the sleep
  // itself.
  if (behaviour == "hang") return "exec /bin/sleep 1000";
  if (behaviour == "inspect")
    // Shell built-ins only: while the shell starts another program its own mask is not the one it got.
    return "{ [ -e /proc/$$/fd/50 ] && echo fd50 open; while read k v; do case $k in SigBlk:|SigIgn:) "
           "printf '%s\\t%s\\n' $k $v;; esac; done < /proc/$$/status; } > \"$d/$n.$c.inherited\"; "
           "/bin/cat > \"$d/$n.$c.pcm\"";
  throw std::invalid_argument("unknown fake behaviour " + behaviour);
}

}  // namespace

void PlayerDir::add(const FakePlayer& player) {
  // A probe logs "version" before before_answer runs, so one that hangs there still leaves its
  // process id. Playbacks are numbered through a count file without a lock, so two playbacks of
  // one player must not overlap.
  std::ostringstream s;
  s << "d='" << path().string() << "'\nn='" << player.name << "'\n"
    << "args=''; last=''\n"
    << "for a in \"$@\"; do args=\"$args$a|\"; last=$a; done\n"
    << "if [ \"$last\" = --version ]; then\n"
    << "  echo \"version $n $$ $args\" >> \"$d/calls\"\n"
    << "  " << (player.before_answer.empty() ? ":" : player.before_answer) << "\n"
    << "  echo \"answered $n $$\" >> \"$d/calls\"\n"
    << "  exit " << player.version_exit << "\n"
    << "fi\n"
    << "c=$(( $(/bin/cat \"$d/$n.count\" 2>/dev/null || echo 0) + 1 ))\n"
    << "echo $c > \"$d/$n.count\"\n"
    << "echo \"start $n $$ $c $args\" >> \"$d/calls\"\n"
    << "case $c in\n";
  // With plays {"hang", "read"}, "hang" goes under "1)" and "read" under "*)", which takes
  // playback 2 and later. The list must not be empty, because back() needs an element.
  for (std::size_t i = 0; i + 1 < player.plays.size(); ++i)
    s << "  " << i + 1 << ") " << play_branch(player.plays[i]) << " ;;\n";
  s << "  *) " << play_branch(player.plays.back()) << " ;;\n"
    << "esac\n"
    << "echo \"end $n $$ $c\" >> \"$d/calls\"\n";
  dir_.script(player.name, s.str());
}

std::vector<Line> PlayerDir::calls() const {
  std::vector<Line> lines;
  std::istringstream in(read_file(path() / "calls"));
  for (std::string text; std::getline(in, text);) {
    std::istringstream fields(text);
    Line line;
    fields >> line.verb >> line.name >> line.pid;
    // A "start" line leaves the playback number and arguments in rest; an "answered" line has
    // nothing left, so rest stays empty.
    std::getline(fields >> std::ws, line.rest);
    lines.push_back(line);
  }
  return lines;
}

std::string PlayerDir::pcm(const std::string& name, int n) const {
  return read_file(path() / (name + "." + std::to_string(n) + ".pcm"));
}

std::string PlayerDir::inherited(const std::string& name, int n) const {
  return read_file(path() / (name + "." + std::to_string(n) + ".inherited"));
}

DriverRun run_driver(const PlayerDir& players, const std::vector<std::string>& steps,
                     std::optional<std::string> kiv_sounds) {
  process::Command command;
  command.program = KIV_CUE_DRIVER;
  command.args = steps;
  command.inherit_env = false;
  command.env = {{"PATH", players.path().string()}};
  // Without a value the variable is left unset, which is a different case from set but empty.
  if (kiv_sounds) command.env.emplace_back("KIV_SOUNDS", *kiv_sounds);
  command.out = process::Stdio::pipe;
  command.err = process::Stdio::pipe;
  auto ran = process::run(command, std::chrono::seconds(30));
  if (!ran) throw std::runtime_error("cue driver did not finish: " + ran.error().message());
  DriverRun run{ran->status, ran->err, {}, {}, {}};
  std::istringstream out(ran->out);
  for (std::string word, value; out >> word >> value;) {
    if (word == "waited") run.waited_ms.push_back(std::stol(value));
    if (word == "queued") run.queued_ms.push_back(std::stol(value));
    if (word == "thread") run.threads.push_back(value);
  }
  return run;
}

}  // namespace kiv::sounds::test

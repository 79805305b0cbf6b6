// Runs the built programs in a folder of their own, the way a user would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// A fresh folder for one run, removed with everything in it, whatever a test did to its
// permissions. path() is the run's current folder; what the harness captures (standard
// output and error) lives beside it, never inside, so a read-only run folder still works.
// When the tests run as root it sits where the unprivileged user can reach it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& top() const { return top_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path top_, path_;
};

enum class Stdin { DevNull, Closed, Pipe, File };
// What the program sees of the system, in a mount namespace of its own (root only):
// /proc as it is, an empty /proc, a /proc whose /proc/self/fd/N all lead to
// RunOptions::lying_target, an empty /dev, or a /dev whose null is a plain file.
enum class SystemView { Real, NoProc, LyingProc, NoDev, PlainFileAsNull };
enum class Stdout { File, Pipe };
// How a standard output file is opened: as `>`, `>>` or `1<>` would open it.
enum class StdoutOpen { Truncate, Append, ReadWrite };

struct RunOptions {
  std::string program = REACHBACK_EXE;
  Stdin stdin_mode = Stdin::DevNull;
  std::string stdin_path;   // with Stdin::File
  Stdout stdout_mode = Stdout::File;
  std::string stdout_path;  // with Stdout::File; empty: a capture file beside the folder
  StdoutOpen stdout_open = StdoutOpen::Truncate;
  bool stdout_nonblocking = false;  // with Stdout::Pipe: the pipe's creator set O_NONBLOCK
  bool stdin_nonblocking = false;   // with Stdin::Pipe: the same for the pipe it reads
  std::vector<std::string> args;
  std::vector<std::string> env;     // NAME=VALUE, added to the environment
  std::vector<int> closed_fds;      // closed just before the program starts
  std::uint64_t address_space_limit = 0;  // bytes; 0 for none
  std::uint64_t stack_limit = 0;          // bytes; 0 for none
  std::uint64_t file_size_limit = 0;      // bytes; 0 for none
  int umask_value = -1;                   // -1: the harness's own
  bool as_unprivileged_user = false;      // as root: run as UNPRIVILEGED_ID, so permissions apply
  int timeout_seconds = 60;               // then the program is killed and timed_out set
  bool stderr_terminal = false;           // standard error on a pseudo-terminal, as at a terminal
  SystemView view = SystemView::Real;
  std::string lying_target;               // with SystemView::LyingProc: an absolute path
};

struct RunResult {
  int status = -1;  // exit status; -1 when the program did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  bool timed_out = false;
  std::string out, err;
};

// Exit statuses of the harness's own child before the program starts.
constexpr int STATUS_CANNOT_SWITCH_USER = 123;
constexpr int STATUS_CANNOT_MAKE_VIEW = 125;  // no mount namespace of its own (not root)

// Runs to the end. Stdin::Pipe and Stdout::Pipe are for start_program only.
RunResult run_program(const std::filesystem::path& dir, const RunOptions& options = {});

// A run in progress. With Stdin::Pipe, input_fd is the write end of its standard input;
// with Stdout::Pipe, output_fd is the read end of its standard output.
struct Process {
  int pid = -1;
  int input_fd = -1;
  int output_fd = -1;
  int terminal_fd = -1;  // with stderr_terminal: the terminal's other end
  std::string err_path;  // where its standard error is captured, one file for each run
};
Process start_program(const std::filesystem::path& dir, const RunOptions& options = {});
RunResult wait_program(Process& process, const std::filesystem::path& dir,
                         const RunOptions& options = {});

// What a running program has written to `fd` (a pipe or its terminal), read until
// `wanted` is among it, the other end is closed, or `seconds` have passed. What the last
// read brought after `wanted` is in it too.
std::string read_until(int fd, const std::string& wanted, int seconds = 60);

// Limits on the address space for a sweep from `low` to `high` (bytes): every 128 KiB, and
// every 4 KiB across the 256 KiB around the first limit at which the system's loader
// starts the program. There the program runs with next to nothing, and the C++ runtime's
// reserve for exceptions, made before main, may be missing.
class LimitSweep {
 public:
  static constexpr std::uint64_t COARSE = 128u << 10, FINE = 4u << 10;
  LimitSweep(std::uint64_t low, std::uint64_t high) : limit_(low), high_(high) {}
  bool more() const { return limit_ <= high_; }
  std::uint64_t limit() const { return limit_; }
  // After the run at limit(): the next limit. The first run the loader starts sends the
  // sweep back over the edge in fine steps.
  void next(const RunResult& result) {
    if (!edge_found_ && !refused_by_loader(result)) {
      edge_found_ = true;
      fine_end_ = limit_ + COARSE;
      limit_ -= COARSE;
    }
    limit_ += limit_ < fine_end_ ? FINE : COARSE;
  }
  // The loader could not start the program (its libraries or its thread's storage did
  // not fit): status 127, which no program here uses, and the loader's own message.
  static bool refused_by_loader(const RunResult& result) {
    return result.status == 127 && result.err.find("reachback") != 0;
  }

 private:
  std::uint64_t limit_, high_, fine_end_ = 0;
  bool edge_found_ = false;
};

// Where a run's standard output is captured with Stdout::File and no stdout_path.
std::filesystem::path stdout_capture(const std::filesystem::path& dir);

// The named temporary files that the programs leave beside their outputs (".tmp-...").
std::vector<std::string> leftover_temporaries(const std::filesystem::path& dir);

// The files that a running program holds open in `dir` with no name (its unnamed
// temporaries), and those it holds under a name there.
int unnamed_files_open(int pid, const std::filesystem::path& dir);
int named_temporaries_open(int pid, const std::filesystem::path& dir);

// Runs `prepare` in a child process as the unprivileged user; false when the user cannot
// be switched to (not root), with `why` saying so. A failing `prepare` fails the test.
bool as_unprivileged_user(void (*prepare)(const std::filesystem::path& dir), const std::filesystem::path& dir,
                          std::string& why);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// The user that unprivileged runs use, when the tests run as root.
constexpr unsigned UNPRIVILEGED_ID = 65534;

// `step(dir)` run again and again by the unprivileged user in a child process, from
// construction until stop() (or destruction): an attacker racing the program. started()
// is false, with why() saying so, where the user cannot be switched to.
class BackgroundLoop {
 public:
  BackgroundLoop(void (*step)(const std::filesystem::path& dir), const std::filesystem::path& dir);
  ~BackgroundLoop() { stop(); }
  BackgroundLoop(const BackgroundLoop&) = delete;
  BackgroundLoop& operator=(const BackgroundLoop&) = delete;
  bool started() const { return pid_ > 0; }
  const std::string& why() const { return why_; }
  void stop();

 private:
  int pid_ = -1;
  std::string why_;
};

// fs.protected_symlinks, fs.protected_regular and fs.protected_fifos set for the scope's
// life, and put back after. They are the whole machine's: tests that depend on them hold
// one lock for that time (a flock of /proc/sys/fs/protected_symlinks itself, so that no
// lock file is left anywhere), so that tests running beside them never see them change.
// pinned() is false, with why() saying so, where they cannot be set (not root).
class KernelSettings {
 public:
  KernelSettings(int protected_symlinks, int protected_regular, int protected_fifos);
  ~KernelSettings();
  KernelSettings(const KernelSettings&) = delete;
  KernelSettings& operator=(const KernelSettings&) = delete;
  bool pinned() const { return pinned_; }
  const std::string& why() const { return why_; }

 private:
  int lock_fd_ = -1;
  bool pinned_ = false;
  std::string why_;
  std::vector<std::pair<std::string, std::string>> saved_;  // path, value before
};

}  // namespace e2e

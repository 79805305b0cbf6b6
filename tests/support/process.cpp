// Running the built programs for the end-to-end tests: folders of their own, the child's
// descriptors, users, limits and views of the system, and what it printed.
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace fs = std::filesystem;

namespace {

// Every folder from the root down to `path` can be entered by any user.
bool reachable_by_everyone(const fs::path& path) {
  fs::path walked;
  for (const fs::path& part : fs::absolute(path)) {
    // For /a/b this tests /, then /a, then /a/b. stat follows links, so a link is judged by the
    // folder it leads to.
    walked /= part;
    struct stat status;
    // On a folder the execute bit is the right to pass through it. A folder that cannot be
    // examined counts as closed.
    if (stat(walked.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

// The system's temporary folder, or /tmp when the tests run as root and the unprivileged
// user could not reach the former (a TMPDIR inside a private folder).
fs::path temporary_base() {
  const fs::path base = fs::temp_directory_path();
  if (geteuid() == 0 && !reachable_by_everyone(base)) return "/tmp";
  return base;
}

}  // namespace

// Two levels: top_ holds the captures and any copied program, and path_ below it is where the
// program runs.
TempDir::TempDir() {
  std::string pattern = (temporary_base() / "reachback-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards. The folder comes
  // with mode 0700, hence the permissions set below.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  top_ = pattern;
  path_ = top_ / "run";
  fs::create_directory(path_);
  // open to the unprivileged user of permission tests
  fs::permissions(top_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // Set explicitly, since the mode create_directory gives is cut down by the umask.
  fs::permissions(path_, fs::perms::all);
}

TempDir::~TempDir() {
  std::error_code error;
  // a test may have taken the write bit away, from the run folder or below it
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  // A folder is handed to the loop body before the iterator descends into it, so its permissions
  // are back in time for its content to be listed. Links are skipped, because permissions would
  // follow them out of the tree.
  for (const auto& entry : fs::recursive_directory_iterator(top_, error))
    if (entry.is_directory(error) && !entry.is_symlink(error))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(top_, error);
}

// A file that cannot be opened reads as an empty string, with no exception; KernelSettings relies
// on this to notice a missing setting.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A failed open leaves the stream in a failed state that write keeps, so this also catches a
  // path that cannot be opened.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// For /t/run the capture is /t/run.stdout.
fs::path stdout_capture(const fs::path& dir) { return dir.parent_path() / (dir.filename().string() + ".stdout"); }

std::vector<std::string> leftover_temporaries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 can match only at the start, so this means "begins with".
    if (name.rfind(".tmp-", 0) == 0) names.push_back(name);
  }
  return names;
}

namespace {

// What the program's descriptors hold, as the kernel names them.
std::vector<std::string> open_files(int pid) {
  std::vector<std::string> targets;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    // A descriptor may be closed between the listing and this read; it is then left out. A process
    // that has gone gives an empty list.
    if (!error) targets.push_back(target.string());
  }
  return targets;
}

}  // namespace

int unnamed_files_open(int pid, const fs::path& dir) {
  // an O_TMPFILE file shows as "DIR/#INODE (deleted)"
  const std::string prefix = fs::canonical(dir).string() + "/#";
  int count = 0;
  for (const std::string& target : open_files(pid))
    count += target.rfind(prefix, 0) == 0 && target.find(" (deleted)") != std::string::npos ? 1 : 0;
  return count;
}

int named_temporaries_open(int pid, const fs::path& dir) {
  const std::string prefix = fs::canonical(dir).string() + "/.tmp-";
  int count = 0;
  // Descriptors are counted, not files: one temporary opened twice counts as two.
  for (const std::string& target : open_files(pid)) count += target.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

namespace {

// In a child process of root's: the unprivileged user from here on, or the child ends with
// STATUS_CANNOT_SWITCH_USER. Async-signal-safe, so that it may come between fork and exec.
void switch_to_unprivileged_user() {
  // The groups go first: once setuid has given up root, the process may no longer change them.
  if (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED_ID) != 0 || setuid(UNPRIVILEGED_ID) != 0)
    _exit(STATUS_CANNOT_SWITCH_USER);
}

// A child process that runs as the unprivileged user, with umask 022: 0 in the child, its
// pid in the parent. Root only.
pid_t fork_as_unprivileged_user() {
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    switch_to_unprivileged_user();
    // A file that is created with mode 0666 comes out as 0644, whatever umask the tests were
    // started with.
    umask(022);
  }
  return child;
}

}  // namespace

// False means the user could not be switched to, and an exception means prepare itself failed.
// Since prepare runs in a child, only what it does outside its memory, such as to files, is seen
// by the caller.
bool as_unprivileged_user(void (*prepare)(const fs::path& dir), const fs::path& dir, std::string& why) {
  if (geteuid() != 0) {
    why = "not running as root: the folder cannot be prepared by another user";
    return false;
  }
  const pid_t child = fork_as_unprivileged_user();
  if (child == 0) {
    try {
      prepare(dir);
    } catch (...) {
      _exit(1);
    }
    // _exit skips the exit handlers and stream buffers inherited from the test process, which
    // would otherwise run or be flushed a second time.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == STATUS_CANNOT_SWITCH_USER) {
    why = "running as root, but cannot switch to uid " + std::to_string(UNPRIVILEGED_ID);
    return false;
  }
  // A child ended by a signal has no exit status and counts as a failure too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("preparing as the unprivileged user failed");
  return true;
}

namespace {

// Called before the run to open the file and after it to read the file back, so it must give the
// same answer both times.
fs::path stdout_path_of(const fs::path& dir, const RunOptions& options) {
  return options.stdout_path.empty() ? stdout_capture(dir) : fs::path(options.stdout_path);
}

// One capture file for each run started, so that runs at once in one folder keep their
// own lines.
fs::path stderr_path_of(const fs::path& dir) {
  // The counter is shared by all folders and threads of this process: run.stderr.0, then
  // run.stderr.1. A number cannot be worked out again later, so the path travels in
  // Process::err_path.
  static std::atomic<unsigned> started{0};
  return dir.parent_path() / (dir.filename().string() + ".stderr." + std::to_string(started++));
}

// As root, a program run as the unprivileged user may not be able to reach the build
// folder (a clone in a private folder): it runs from a copy beside the run folder.
std::string reachable_program(const fs::path& dir, const RunOptions& options) {
  if (!options.as_unprivileged_user || geteuid() != 0) return options.program;
  const fs::path copy = dir.parent_path() / ("bin-" + fs::path(options.program).filename().string());
  // Later runs beside the same folder reuse the first copy.
  if (!fs::exists(copy)) {
    fs::copy_file(options.program, copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  return copy.string();
}

// In the child, before exec: a mount namespace of its own where the program sees the
// system as `view` asks. Only async-signal-safe calls; the lying links' names come made.
void make_view(SystemView view, const std::vector<std::string>& fd_links, const std::string& lying_target) {
  if (view == SystemView::Real) return;
  // Without the recursive MS_PRIVATE, a mount made here could spread to the namespace the tests
  // run in and cover the machine's own /proc or /dev.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    _exit(STATUS_CANNOT_MAKE_VIEW);
  const bool of_proc = view == SystemView::NoProc || view == SystemView::LyingProc;
  // An empty tmpfs on top hides what was there. NoProc and NoDev need nothing more; the other
  // views add their entries to it.
  if (mount("none", of_proc ? "/proc" : "/dev", "tmpfs", MS_NOSUID, "size=64k,mode=755") != 0)
    _exit(STATUS_CANNOT_MAKE_VIEW);
  if (view == SystemView::LyingProc) {
    if (mkdir("/proc/self", 0755) != 0 || mkdir("/proc/self/fd", 0755) != 0) _exit(STATUS_CANNOT_MAKE_VIEW);
    for (const std::string& link : fd_links)
      if (symlink(lying_target.c_str(), link.c_str()) != 0) _exit(STATUS_CANNOT_MAKE_VIEW);
  }
  if (view == SystemView::PlainFileAsNull) {
    // O_EXCL insists on creating the file, so a /dev/null that is still there ends the child
    // instead of passing for the plain one.
    const int fd = open("/dev/null", O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) _exit(STATUS_CANNOT_MAKE_VIEW);
    close(fd);
  }
}

void set_limit(int resource, std::uint64_t bytes) {
  if (bytes == 0) return;
  // Soft and hard limit are equal, so the program cannot raise the soft one again without
  // privilege.
  const rlimit limit{bytes, bytes};
  if (setrlimit(resource, &limit) != 0) _exit(122);
}

// In the child, before exec: descriptor 0 as options.stdin_mode asks.
void take_standard_input(const RunOptions& options, const int (&input_pipe)[2]) {
  switch (options.stdin_mode) {
    case Stdin::DevNull: {
      const int in = open("/dev/null", O_RDONLY);
      if (in < 0 || dup2(in, 0) < 0) _exit(121);
      close(in);
      break;
    }
    case Stdin::Closed: close(0); break;
    case Stdin::File: {
      const int in = open(options.stdin_path.c_str(), O_RDONLY);
      if (in < 0 || dup2(in, 0) < 0) _exit(121);
      close(in);
      break;
    }
    case Stdin::Pipe:
      if (dup2(input_pipe[0], 0) < 0) _exit(121);
      close(input_pipe[0]);
      // If the child kept this write end, the program would hold its own input open and never see
      // it end.
      close(input_pipe[1]);
      break;
  }
}

}  // namespace

Process start_program(const fs::path& dir, const RunOptions& options) {
  const fs::path out_path = stdout_path_of(dir, options);
  const fs::path err_path = stderr_path_of(dir);
  std::vector<std::string> argv_text{reachable_program(dir, options)};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) env_text.emplace_back(*entry);
  env_text.insert(env_text.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int input_pipe[2] = {-1, -1}, output_pipe[2] = {-1, -1};
  int terminal = -1;
  std::string terminal_name;
  if (options.stderr_terminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) throw std::runtime_error("no pseudo-terminal");
    terminal_name = ptsname(terminal);
  }
  // close-on-exec: a run started later must not hold this one's pipes open
  if (options.stdin_mode == Stdin::Pipe && pipe2(input_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (options.stdout_mode == Stdout::Pipe && pipe2(output_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (options.stdout_nonblocking) fcntl(output_pipe[1], F_SETFL, fcntl(output_pipe[1], F_GETFL) | O_NONBLOCK);
  if (options.stdin_nonblocking) fcntl(input_pipe[0], F_SETFL, fcntl(input_pipe[0], F_GETFL) | O_NONBLOCK);
  std::vector<std::string> fd_links;
  if (options.view == SystemView::LyingProc)
    for (int fd = 0; fd < 64; ++fd) fd_links.push_back("/proc/self/fd/" + std::to_string(fd));
  const int stdout_flags = options.stdout_open == StdoutOpen::Append      ? O_WRONLY | O_CREAT | O_APPEND
                           : options.stdout_open == StdoutOpen::ReadWrite ? O_RDWR | O_CREAT
                                                                          : O_WRONLY | O_CREAT | O_TRUNC;
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // in the child: only async-signal-safe calls until exec
    if (chdir(dir.c_str()) != 0) _exit(120);
    const int out = options.stdout_mode == Stdout::Pipe
                        ? output_pipe[1]
                        : open(out_path.c_str(), stdout_flags, 0644);
    const int err = options.stderr_terminal ? open(terminal_name.c_str(), O_RDWR | O_NOCTTY)
                                            : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(121);
    take_standard_input(options, input_pipe);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    if (options.stdout_mode == Stdout::Pipe) close(output_pipe[0]);
    if (terminal >= 0) close(terminal);
    make_view(options.view, fd_links, options.lying_target);
    const rlimit no_core{0, 0};  // a signal that dumps core leaves no core file in the run folder
    setrlimit(RLIMIT_CORE, &no_core);
    set_limit(RLIMIT_AS, options.address_space_limit);
    set_limit(RLIMIT_STACK, options.stack_limit);
    set_limit(RLIMIT_FSIZE, options.file_size_limit);
    if (options.umask_value >= 0) umask(static_cast<mode_t>(options.umask_value));
    if (options.as_unprivileged_user && geteuid() == 0) switch_to_unprivileged_user();
    for (int fd : options.closed_fds) close(fd);
    execve(argv[0], argv.data(), envp.data());
    _exit(124);
  }
  Process process;
  process.pid = child;
  process.err_path = err_path.string();
  if (options.stdin_mode == Stdin::Pipe) {
    close(input_pipe[0]);
    process.input_fd = input_pipe[1];
  }
  if (options.stdout_mode == Stdout::Pipe) {
    close(output_pipe[1]);
    process.output_fd = output_pipe[0];
  }
  if (terminal >= 0) {
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
    process.terminal_fd = terminal;
  }
  return process;
}

RunResult wait_program(Process& process, const fs::path& dir, const RunOptions& options) {
  // A program that reads its input to the end would otherwise wait for more until the timeout.
  if (process.input_fd >= 0) close(process.input_fd);
  process.input_fd = -1;
  RunResult result;
  std::string from_terminal;
  // what the program writes to its terminal, read as it comes, so that it never waits
  auto drain_terminal = [&] {
    char chunk[4096];
    ssize_t got;
    while (process.terminal_fd >= 0 && (got = read(process.terminal_fd, chunk, sizeof chunk)) > 0)
      from_terminal.append(chunk, static_cast<std::size_t>(got));
  };
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  for (;;) {
    // Asked before the terminal is drained, so that once the program is seen to have ended, the
    // drain that follows picks up its last words.
    const pid_t done = waitpid(process.pid, &status, WNOHANG);
    drain_terminal();
    if (done == process.pid) break;
    if (done < 0) throw std::runtime_error("waitpid failed");
    if (std::chrono::steady_clock::now() > deadline) {
      result.timed_out = true;
      kill(process.pid, SIGKILL);
      // SIGKILL cannot be caught or ignored, so this wait may block without a time limit.
      waitpid(process.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (process.output_fd >= 0) close(process.output_fd);
  process.output_fd = -1;
  // Exit status 3 gives status 3 and signal 0; death by SIGKILL gives status -1 and signal 9.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // A file the test named in stdout_path is neither read nor removed; the test looks at it itself.
  if (options.stdout_mode == Stdout::File && options.stdout_path.empty()) {
    result.out = read_file(stdout_path_of(dir, options));
    fs::remove(stdout_path_of(dir, options));
  }
  if (process.terminal_fd >= 0) {
    drain_terminal();
    close(process.terminal_fd);
    process.terminal_fd = -1;
    result.err = from_terminal;
  } else {
    result.err = read_file(process.err_path);
    fs::remove(process.err_path);
  }
  return result;
}

RunResult run_program(const fs::path& dir, const RunOptions& options) {
  Process process = start_program(dir, options);
  return wait_program(process, dir, options);
}

std::string read_until(int fd, const std::string& wanted, int seconds) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The whole text is searched each time, so a word split between two reads is still found.
  while (out.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd ready{fd, POLLIN, 0};
    // Waits of at most 100 ms let the deadline be checked while nothing arrives. A timeout or an
    // interrupted poll just tries again.
    if (poll(&ready, 1, 100) != 1) continue;
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    out.append(chunk, static_cast<std::size_t>(got));
  }
  return out;
}

// ---- Others on the machine

BackgroundLoop::BackgroundLoop(void (*step)(const fs::path& dir), const fs::path& dir) {
  if (geteuid() != 0) {
    why_ = "not running as root: no other user to race the program";
    return;
  }
  const pid_t child = fork_as_unprivileged_user();
  if (child == 0) {
    // The child never leaves this loop, or it would return from the constructor and carry on as a
    // second test process.
    for (;;) {
      try {
        step(dir);
      } catch (...) {
      }
    }
  }
  pid_ = child;
}

void BackgroundLoop::stop() {
  // Makes a second call harmless, as when the destructor follows stop(). It also matters because
  // kill with pid -1 would signal every process it may reach.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // Once this returns, no step is still under way in the folder.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

namespace {

// In the order of the constructor's parameters, which values[] pairs with them by index.
const char* const PROTECTED_SETTINGS[] = {"/proc/sys/fs/protected_symlinks", "/proc/sys/fs/protected_regular",
                                          "/proc/sys/fs/protected_fifos"};

}  // namespace

KernelSettings::KernelSettings(int protected_symlinks, int protected_regular, int protected_fifos) {
  if (geteuid() != 0) {
    why_ = "not running as root: fs.protected_* cannot be set";
    return;
  }
  // the lock is on the first setting itself, so that no lock file is left anywhere
  lock_fd_ = open(PROTECTED_SETTINGS[0], O_RDONLY | O_CLOEXEC);
  // Waits for as long as another holder keeps the lock. O_CLOEXEC stops programs started meanwhile
  // from holding it past this object's life.
  if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX) != 0) {
    why_ = "cannot take the lock of the fs.protected_* settings";
    return;
  }
  const int values[] = {protected_symlinks, protected_regular, protected_fifos};
  for (int k = 0; k < 3; ++k) {
    const std::string before = read_file(PROTECTED_SETTINGS[k]);
    std::ofstream out(PROTECTED_SETTINGS[k]);
    out << values[k] << "\n";
    // Closing flushes the value, so a refusal by the kernel shows in the stream's state before it
    // is tested.
    out.close();
    if (before.empty() || !out) {
      why_ = std::string("cannot set ") + PROTECTED_SETTINGS[k];
      return;
    }
    // Recorded one by one: if the second setting fails, the first is still put back by the
    // destructor, and pinned_ stays false.
    saved_.emplace_back(PROTECTED_SETTINGS[k], before);
  }
  pinned_ = true;
}

KernelSettings::~KernelSettings() {
  // Put back while the lock is held; otherwise the next holder could save this object's values as
  // the ones to restore.
  for (const auto& [path, value] : saved_) {
    std::ofstream out(path);
    out << value;
  }
  if (lock_fd_ >= 0) close(lock_fd_);  // and the lock with it
}

}  // namespace e2e

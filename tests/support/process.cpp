#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "reachback-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // open to the unprivileged user of permission tests
  std::filesystem::permissions(path_, std::filesystem::perms::all);
}

TempDir::~TempDir() {
  std::error_code error;
  // a test may have taken the write bit away
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, error))
    if (entry.is_directory(error) && !entry.is_symlink(error))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, error);
  std::filesystem::remove_all(path_, error);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

namespace {

std::filesystem::path stdout_path_of(const std::filesystem::path& dir, const RunOptions& options) {
  return options.stdout_path.empty() ? dir / "stdout" : std::filesystem::path(options.stdout_path);
}

std::filesystem::path stderr_path_of(const std::filesystem::path& dir) {
  return dir.parent_path() / (dir.filename().string() + ".stderr");
}

}  // namespace

Process start_reachback(const std::filesystem::path& dir, const RunOptions& options) {
  const std::filesystem::path out_path = stdout_path_of(dir, options);
  const std::filesystem::path err_path = stderr_path_of(dir);
  std::vector<std::string> argv_text{options.program};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (options.stdin_mode == Stdin::Pipe && pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // in the child: only async-signal-safe calls until exec
    if (chdir(dir.c_str()) != 0) _exit(120);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(121);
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
        if (dup2(pipe_fds[0], 0) < 0) _exit(121);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        break;
    }
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    if (options.address_space_limit != 0) {
      const rlimit limit{options.address_space_limit, options.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(122);
    }
    if (options.as_unprivileged_user && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED_ID) != 0 || setuid(UNPRIVILEGED_ID) != 0)
        _exit(123);
    }
    execv(argv[0], argv.data());
    _exit(124);
  }
  Process process;
  process.pid = child;
  if (options.stdin_mode == Stdin::Pipe) {
    close(pipe_fds[0]);
    process.input_fd = pipe_fds[1];
  }
  return process;
}

RunResult wait_reachback(Process& process, const std::filesystem::path& dir, const RunOptions& options) {
  if (process.input_fd >= 0) close(process.input_fd);
  process.input_fd = -1;
  int status = 0;
  if (waitpid(process.pid, &status, 0) != process.pid) throw std::runtime_error("waitpid failed");
  RunResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (options.stdout_path.empty()) result.out = read_file(stdout_path_of(dir, options));
  result.err = read_file(stderr_path_of(dir));
  std::filesystem::remove(stderr_path_of(dir));
  return result;
}

RunResult run_reachback(const std::filesystem::path& dir, const RunOptions& options) {
  Process process = start_reachback(dir, options);
  return wait_reachback(process, dir, options);
}

}  // namespace e2e

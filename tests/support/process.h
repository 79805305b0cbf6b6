// Runs the built programs in a folder of their own, the way a user would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

enum class Stdin { DevNull, Closed, Pipe, File };

struct RunOptions {
  std::string program = REACHBACK_EXE;
  Stdin stdin_mode = Stdin::DevNull;
  std::string stdin_path;   // with Stdin::File
  std::string stdout_path;  // empty: the file "stdout" beside the run's other files
  std::vector<std::string> args;
  std::uint64_t address_space_limit = 0;  // bytes; 0 for none
  bool as_unprivileged_user = false;      // drop root, so that file permissions apply
};

struct RunResult {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out, err;
};

// Runs to the end. Stdin::Pipe is for start_reachback only.
RunResult run_reachback(const std::filesystem::path& dir, const RunOptions& options = {});

// A run in progress; with Stdin::Pipe, input_fd is the write end of its standard input.
struct Process {
  int pid = -1;
  int input_fd = -1;
};
Process start_reachback(const std::filesystem::path& dir, const RunOptions& options = {});
RunResult wait_reachback(Process& process, const std::filesystem::path& dir,
                         const RunOptions& options = {});

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// The user that unprivileged runs use, when the tests run as root.
constexpr unsigned UNPRIVILEGED_ID = 65534;

}  // namespace e2e

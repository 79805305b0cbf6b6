// The programs' outputs in folders that others can write, against what a careful system
// tool gives there: no setuid copies, the replaced file's owner and mode kept, links
// followed as the kernel's own open follows them, and no output on an input. (The
// kernel's rules for sticky folders: kernel_rules_test.cpp; signals and other runs:
// races_test.cpp.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "files/status.h"
#include "support/process.h"
#include "support/run_text.h"

namespace {

namespace fs = std::filesystem;
using e2e::ABCD_DMP;
using e2e::read_file;
using e2e::write_file;

constexpr int EXIT_OUTPUT = reachback::exit_status::OUTPUT;

#define SKIP_WITHOUT_SHIM() \
  if (REACHBACK_SANITIZED) GTEST_SKIP() << "the fault shim cannot be loaded beside the sanitizers"

std::string same_file(const std::string& program, const std::string& what, const std::string& other) {
  return program + ": " + what + ": is the same file as " + other + "; refusing to overwrite it\n";
}

// ---- Where the names lead

// Setups that any user can make: two outputs that lead to one file that does not exist
// yet, a long name, a loop.
TEST(OutputNames, LinksAndNames) {
  const std::string long_name(250, 'x');
  const struct {
    const char* name;
    void (*prepare)(const fs::path& dir);
    int status;
    std::string err;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes ("" : absent)
  } cases[] = {
      {"unp links to dmp, which does not exist", [](const fs::path& dir) { fs::create_symlink("dmp", dir / "unp"); },
       EXIT_OUTPUT, same_file("reachback", "unp", "dmp"), {{"dmp", ""}}},
      {"dmp links to unp, which does not exist", [](const fs::path& dir) { fs::create_symlink("unp", dir / "dmp"); },
       EXIT_OUTPUT, same_file("reachback", "unp", "dmp"), {{"unp", ""}}},
      {"both link to one missing file",
       [](const fs::path& dir) {
         fs::create_symlink("x", dir / "dmp");
         fs::create_symlink("./x", dir / "unp");
       },
       EXIT_OUTPUT, same_file("reachback", "unp", "dmp"), {{"x", ""}}},
      {"a link to a name of 250 characters",
       [](const fs::path& dir) { fs::create_symlink(std::string(250, 'x'), dir / "dmp"); }, 0, "",
       {{long_name, ABCD_DMP}, {"unp", "ab"}}},
      {"a chain of links to a missing file in another folder",
       [](const fs::path& dir) {
         fs::create_directory(dir / "sub");
         fs::create_symlink("sub/step", dir / "dmp");
         fs::create_symlink("../sub/end", dir / "sub" / "step");
       },
       0, "", {{"sub/end", ABCD_DMP}}},
      {"a link loop", [](const fs::path& dir) { fs::create_symlink("dmp", dir / "dmp"); }, EXIT_OUTPUT,
       "reachback: dmp: " + std::string(std::strerror(ELOOP)) + "\n", {{"unp", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    write_file(dir / "book1", "abcd");
    c.prepare(dir.path());
    const e2e::RunResult run = e2e::run_program(dir.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    if (c.status != 0) {
      EXPECT_EQ(run.out, "");  // refused before the first byte
    }
    for (const auto& [name, bytes] : c.files) {
      if (bytes.empty())
        EXPECT_FALSE(fs::exists(dir / name)) << name;
      else
        EXPECT_EQ(read_file(dir / name), bytes) << name;
    }
    EXPECT_EQ(e2e::leftover_temporaries(dir.path()), std::vector<std::string>{});
  }
}

// A folder whose name is longer than PATH_MAX: made, entered and looked into one name at a
// time, from the descriptor of the folder before.
class DeepFolder {
 public:
  static constexpr int DEPTH = 24;
  explicit DeepFolder(const fs::path& top) : top_(top) {
    int fd = open(top.c_str(), O_PATH | O_DIRECTORY);
    for (int k = 0; k < DEPTH && fd >= 0; ++k) {
      const int next = mkdirat(fd, LEVEL.c_str(), 0755) == 0 ? openat(fd, LEVEL.c_str(), O_PATH | O_DIRECTORY) : -1;
      close(fd);
      fd = next;
    }
    fd_ = fd;
  }
  bool made() const { return fd_ >= 0; }
  ~DeepFolder() {
    if (fd_ >= 0) close(fd_);
    // rm walks by descriptors too
    EXPECT_EQ(std::system(("rm -rf -- '" + (top_ / LEVEL).string() + "'").c_str()), 0);
  }
  int fd() const { return fd_; }
  // A shell command that enters the folder, then runs `program` there.
  std::string entering(const std::string& program) const {
    // -P: each cd goes one name down from where it is, never by the whole name
    std::string script = "cd -P '" + top_.string() + "'";
    for (int k = 0; k < DEPTH; ++k) script += " && cd -P " + LEVEL;
    return script + " && exec " + program;
  }
  void write(const char* name, const std::string& bytes) const {
    const int out = openat(fd_, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    ASSERT_EQ(::write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(out);
  }
  // What `name` holds there, or "absent"; an empty file is "" unopened, as the one the
  // kernel makes at a link's end has no permission bits.
  std::string read(const char* name) const {
    struct stat status;
    if (fstatat(fd_, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return "absent";
    if (status.st_size == 0) return "";
    const int in = openat(fd_, name, O_RDONLY | O_NOFOLLOW);
    if (in < 0) return "unreadable";
    std::string bytes;
    char chunk[256];
    for (ssize_t got; (got = ::read(in, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(got));
    close(in);
    return bytes;
  }

 private:
  inline static const std::string LEVEL = std::string(200, 'd');
  fs::path top_;
  int fd_ = -1;
};

// dmp a link to a missing file, in a folder deeper than PATH_MAX, where the kernel's own
// open of it succeeds: the file at its end is made and written in its own folder, found
// there by its inode where /proc/self/fd cannot name it, and removed again where the run
// fails; a link out of that folder into another as deep cannot be located, and is
// refused with a line that says what it leaves.
TEST(OutputNames, AFolderDeeperThanPathMax) {
  const struct {
    const char* name;
    const char* link;
    bool unp_a_folder;
    int status;
    std::string err;
    const char* missing;  // the link's end
    std::string missing_after;
  } cases[] = {
      {"a link to a missing file beside it", "missing", false, 0, "", "missing", ABCD_DMP},
      {"the same, and unp a folder", "missing", true, EXIT_OUTPUT, "reachback: unp: Is a directory\n", "missing",
       "absent"},
      {"a link into another folder as deep", "../other/missing", false, EXIT_OUTPUT,
       "reachback: dmp: cannot tell which folder the link leads to: its name is longer than 4096 bytes, and the "
       "link does not lead to a file of one name in its own folder; the empty file that the kernel made there "
       "is left\n",
       "../other/missing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    const DeepFolder deep(dir.path());
    ASSERT_TRUE(deep.made());
    deep.write("book1", "abcd");
    ASSERT_EQ(symlinkat(c.link, deep.fd(), "dmp"), 0);
    ASSERT_EQ(mkdirat(deep.fd(), "../other", 0755), 0);
    if (c.unp_a_folder) {
      ASSERT_EQ(mkdirat(deep.fd(), "unp", 0755), 0);
    }
    e2e::RunOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", deep.entering(REACHBACK_EXE)};
    const e2e::RunResult run = e2e::run_program(dir.path(), options);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(deep.read(c.missing), c.missing_after);
    if (c.status == 0) {
      EXPECT_EQ(deep.read("unp"), "ab");
    }
  }
}

// ---- A sticky folder that another user prepared (links into it and names held there by
// another user: kernel_rules_test.cpp)

void make_sticky_folder(const fs::path& folder) {
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms(01777));
}

struct Expected {
  std::string name, bytes;
  unsigned uid;
  unsigned mode;  // with the setuid, setgid and sticky bits
};

// root runs the program in `dir`/shared, a sticky, world-writable folder: made by uid
// 65534 (as a folder of its own), or by root (as /tmp is), and filled by uid 65534.
TEST(SharedFolder, OwnersModesAndLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, which runs the program, and uid 65534, which prepares";
  const unsigned nobody = e2e::UNPRIVILEGED_ID;
  const mode_t umask_value = 022;
  const struct {
    const char* name;
    bool folder_of_root;
    void (*prepare)(const fs::path& shared);  // as uid 65534
    std::vector<Expected> after;
  } cases[] = {
      {"a setuid unp, a program, is replaced without its setuid bit", false,
       [](const fs::path& shared) {
         write_file(shared / "book1", "abcd");
         write_file(shared / "unp", "#!/bin/sh\nid -u\n");
         fs::permissions(shared / "unp", fs::perms(04755));
       },
       {{"unp", "ab", nobody, 0755}, {"dmp", ABCD_DMP, 0, 0644}}},
      {"a setgid dmp", false,
       [](const fs::path& shared) {
         write_file(shared / "book1", "abcd");
         write_file(shared / "dmp", "previous");
         fs::permissions(shared / "dmp", fs::perms(02750));
       },
       {{"dmp", ABCD_DMP, nobody, 0750}}},
      {"a private unp keeps its owner and mode", false,
       [](const fs::path& shared) {
         write_file(shared / "book1", "abcd");
         write_file(shared / "unp", "previous");
         fs::permissions(shared / "unp", fs::perms(0600));
       },
       {{"unp", "ab", nobody, 0600}}},
      {"a sticky unp in a folder of root's", true,
       [](const fs::path& shared) {
         write_file(shared / "book1", "abcd");
         write_file(shared / "unp", "previous");
         fs::permissions(shared / "unp", fs::perms(01644));
       },
       {{"unp", "ab", nobody, 0644}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    const fs::path shared = dir / "shared";
    std::string why;
    if (c.folder_of_root) {
      fs::create_directory(shared);
      fs::permissions(shared, fs::perms(01777));
    } else if (!e2e::as_unprivileged_user(make_sticky_folder, shared, why)) {
      GTEST_SKIP() << why;
    }
    if (!e2e::as_unprivileged_user(c.prepare, shared, why)) GTEST_SKIP() << why;
    // another user's unp in root's sticky folder is replaced only with fs.protected_regular
    // at 0 (kernel_rules_test.cpp tries 1)
    const e2e::KernelSettings settings(0, 0, 0);
    if (!settings.pinned()) GTEST_SKIP() << settings.why();
    e2e::RunOptions options;
    options.umask_value = umask_value;
    const e2e::RunResult run = e2e::run_program(shared, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    for (const Expected& file : c.after) {
      SCOPED_TRACE(file.name);
      struct stat status;
      ASSERT_EQ(lstat((shared / file.name).c_str(), &status), 0);
      EXPECT_EQ(read_file(shared / file.name), file.bytes);
      EXPECT_EQ(status.st_uid, file.uid);
      EXPECT_EQ(status.st_mode & 07777, file.mode);
    }
    EXPECT_EQ(e2e::leftover_temporaries(shared), std::vector<std::string>{});
  }
}

// ---- The experiment script beside a shared folder

// scripts/run.sh FOLDER never writes into the shared folder, whether FOLDER is inside it
// or an output in FOLDER leads there through a link.
TEST(RunScript, NeverWritesIntoTheSharedFolder) {
  const struct {
    const char* name;
    void (*prepare)(const fs::path& top);  // makes shared/data/book1 and run/book1 first
    const char* folder;
    int status;
  } cases[] = {
      {"unp links to the shared book1",
       [](const fs::path& top) { fs::create_symlink(top / "shared" / "data" / "book1", top / "run" / "unp"); }, "run",
       1},
      {"dmp links to a missing file in the shared folder",
       [](const fs::path& top) { fs::create_symlink("../shared/data/new", top / "run" / "dmp"); }, "run", 1},
      {"the folder is inside the shared folder", [](const fs::path&) {}, "shared/data", 1},
      {"a folder of its own", [](const fs::path&) {}, "run", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    const fs::path top = dir.path();
    fs::create_directories(top / "shared" / "data");
    write_file(top / "shared" / "data" / "book1", "abcd");
    fs::create_directory(top / "run");
    write_file(top / "run" / "book1", "abcd");
    c.prepare(top);
    e2e::RunOptions options;
    options.program = REACHBACK_RUN_SCRIPT;
    options.args = {c.folder};
    options.env = {"REACHBACK_SHARED=" + (top / "shared").string(),
                   "REACHBACK_BIN=" + fs::path(REACHBACK_EXE).parent_path().string()};
    const e2e::RunResult run = e2e::run_program(top, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    std::vector<std::string> shared_files;
    for (const auto& entry : fs::directory_iterator(top / "shared" / "data")) shared_files.push_back(entry.path().filename());
    EXPECT_EQ(shared_files, std::vector<std::string>{"book1"});
    EXPECT_EQ(read_file(top / "shared" / "data" / "book1"), "abcd");
    if (c.status == 0) {
      EXPECT_EQ(read_file(top / "run" / "dmp"), ABCD_DMP);
    }
  }
}

// ---- Standard output on an input or an output

TEST(OutputOnInput, StandardOutputThatIsAnInputOrAnOutput) {
  const std::string REPORT = REACHBACK_REPORT_EXE, STUDY = REACHBACK_STUDY_EXE;
  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    const char* stdout_name;
    e2e::StdoutOpen open;
    std::string err;
  } cases[] = {
      {"reachback >>book1", REACHBACK_EXE, {}, "book1", e2e::StdoutOpen::Append,
       same_file("reachback", "standard output", "book1")},
      {"reachback 1<>book1", REACHBACK_EXE, {}, "book1", e2e::StdoutOpen::ReadWrite,
       same_file("reachback", "standard output", "book1")},
      {"reachback-report run.txt -o x.svg 1<>run.txt", REPORT, {"run.txt", "-o", "x.svg"}, "run.txt",
       e2e::StdoutOpen::ReadWrite, same_file("reachback-report", "standard output", "the run it reads")},
      {"reachback-report run.txt -o pic.svg >pic.svg", REPORT, {"run.txt", "-o", "pic.svg"}, "pic.svg",
       e2e::StdoutOpen::Truncate, same_file("reachback-report", "pic.svg", "standard output")},
      {"reachback-report run.txt -o /dev/stdout >out.svg", REPORT, {"run.txt", "-o", "/dev/stdout"}, "out.svg",
       e2e::StdoutOpen::Truncate, same_file("reachback-report", "/dev/stdout", "standard output")},
      {"reachback-study book1 1<>book1", STUDY, {"book1"}, "book1", e2e::StdoutOpen::ReadWrite,
       same_file("reachback-study", "standard output", "book1")},
      {"reachback-study -o t.svg book1 >t.svg", STUDY, {"-o", "t.svg", "book1"}, "t.svg", e2e::StdoutOpen::Truncate,
       same_file("reachback-study", "t.svg", "standard output")},
  };
  const std::string run_text = e2e::ABCD_STDOUT;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    write_file(dir / "book1", "abcd");
    write_file(dir / "run.txt", run_text);
    const std::string before = fs::exists(dir / c.stdout_name) ? read_file(dir / c.stdout_name) : "";
    e2e::RunOptions options;
    options.program = c.program;
    options.args = c.args;
    options.stdout_path = (dir / c.stdout_name).string();
    options.stdout_open = c.open;
    const e2e::RunResult run = e2e::run_program(dir.path(), options);
    EXPECT_EQ(run.status, EXIT_OUTPUT);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(read_file(dir / c.stdout_name), before);
    EXPECT_EQ(read_file(dir / "book1"), "abcd");
    EXPECT_EQ(read_file(dir / "run.txt"), run_text);
    EXPECT_FALSE(fs::exists(dir / "x.svg"));
    EXPECT_FALSE(fs::exists(dir / "dmp"));
  }
}

// A picture that is standard output, a pipe: it follows the table there.
TEST(OutputOnInput, PictureToStandardOutputThroughAPipe) {
  e2e::TempDir dir;
  write_file(dir / "run.txt", e2e::ABCD_STDOUT);
  e2e::RunOptions options;
  options.program = REACHBACK_REPORT_EXE;
  options.args = {"run.txt", "-o", "/dev/stdout"};
  options.stdout_mode = e2e::Stdout::Pipe;
  e2e::Process process = e2e::start_program(dir.path(), options);
  std::string out;
  char chunk[4096];
  for (ssize_t got; (got = read(process.output_fd, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(got));
  const e2e::RunResult run = e2e::wait_program(process, dir.path(), options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(out.rfind("CL = 0 bits = 0 bytes; mncl=1, mxcl=2\n", 0), 0u);
  const std::size_t svg = out.find("<?xml");
  ASSERT_NE(svg, std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 7), "</svg>\n");
}

// ---- Standard output that its creator made non-blocking

// The run's creator made its standard output pipe non-blocking. The test lets the run
// fill the pipe before it reads anything, so the run meets a full pipe (EAGAIN) and must
// wait for it, whatever the speed of either side: the listing is many times larger than
// the pipe, so the run cannot be done by then.
TEST(StandardOutput, NonBlockingPipeThatFills) {
  std::string input(120000, ' ');
  std::uint32_t state = 7;
  for (char& byte : input) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>('a' + (state >> 16) % 5);
  }
  e2e::TempDir dir;
  write_file(dir / "book1", input);
  const e2e::RunResult reference = e2e::run_program(dir.path());
  ASSERT_EQ(reference.status, 0);
  ASSERT_GT(reference.out.size(), std::size_t{2} << 20) << "a listing far larger than the pipe (1 MiB at most)";
  e2e::RunOptions options;
  options.stdout_mode = e2e::Stdout::Pipe;
  options.stdout_nonblocking = true;
  e2e::Process process = e2e::start_program(dir.path(), options);
  // full: less room left than one write of the run's 64 KiB buffer
  for (;;) {
    int queued = 0;
    const int capacity = fcntl(process.output_fd, F_GETPIPE_SZ);
    ASSERT_EQ(ioctl(process.output_fd, FIONREAD, &queued), 0);
    if (capacity > 0 && queued > capacity - (1 << 16)) break;
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(process.pid), &ended, WEXITED | WNOHANG | WNOWAIT), 0);
    ASSERT_EQ(ended.si_pid, 0) << "the run ended before its pipe was full";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string out;
  char chunk[16384];
  for (ssize_t got; (got = read(process.output_fd, chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EAGAIN) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    ASSERT_GT(got, 0);
    out.append(chunk, static_cast<std::size_t>(got));
  }
  const e2e::RunResult run = e2e::wait_program(process, dir.path(), options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(out, reference.out);
}

}  // namespace

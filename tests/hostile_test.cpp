// The run in hostile surroundings, against what must survive them: an input that lies
// about its size or changes, outputs that are the input or each other, size limits,
// signals, a closed pipe, closed descriptors, allocations that fail and a small stack.
// Nothing may be lost, no failure may pass as success, and nothing may hang.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "files/status.h"
#include "support/faults.h"
#include "support/process.h"
#include "support/run_text.h"

namespace {

namespace fs = std::filesystem;
using e2e::ABCD_DMP;
using e2e::long_input;
using e2e::ABCD_STDOUT;
using e2e::read_file;
using e2e::write_file;

constexpr int EXIT_INPUT = reachback::exit_status::INPUT, EXIT_OUTPUT = reachback::exit_status::OUTPUT,
              EXIT_MEMORY = reachback::exit_status::MEMORY;

// The fault shim replaces malloc, which the sanitizers must own; they cannot share a run.
#define SKIP_WITHOUT_SHIM() \
  if (REACHBACK_SANITIZED) GTEST_SKIP() << "the fault shim cannot be loaded beside the sanitizers"

std::vector<std::string> with_shim(const std::string& setting) {
  return {std::string("LD_PRELOAD=") + REACHBACK_FAULT_SHIM, setting};
}

// A run on "abcd" in `dir`.
e2e::RunResult run_abcd(const e2e::TempDir& dir, const e2e::RunOptions& options = {}) {
  write_file(dir / "book1", "abcd");
  return e2e::run_program(dir.path(), options);
}

// The same with one fault of the shim.
e2e::RunResult run_abcd_with_fault(const e2e::TempDir& dir, const std::string& setting, int timeout_seconds = 60) {
  e2e::RunOptions options;
  options.env = with_shim(setting);
  options.timeout_seconds = timeout_seconds;
  return run_abcd(dir, options);
}

// ---- Input

TEST(HostileInput, ContentPastTheMeasuredSizeIsRefused) {
  const struct {
    const char* name;
    std::string (*prepare)(const fs::path& dir);  // returns the fault shim's setting, if any
    std::uint64_t measured;
  } cases[] = {
      {"a /proc file measures 0 bytes",
       [](const fs::path& dir) {
         fs::create_symlink("/proc/self/status", dir / "book1");
         return std::string();
       },
       0},
      {"book1 grows while it is read",
       [](const fs::path& dir) {
         write_file(dir / "book1", std::string(4321, 'x'));
         return std::string("FAULT_GROW_AT_MALLOC=4321:book1");  // at the allocation of input_buffer
       },
       4321},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    const std::string setting = c.prepare(dir.path());
    if (!setting.empty() && REACHBACK_SANITIZED) continue;
    e2e::RunOptions options;
    if (!setting.empty()) options.env = with_shim(setting);
    const e2e::RunResult run = e2e::run_program(dir.path(), options);
    EXPECT_EQ(run.status, EXIT_INPUT);
    EXPECT_EQ(run.err, "reachback: book1: changed while it was read (it holds more than the " +
                           std::to_string(c.measured) + " bytes measured)\n");
    EXPECT_EQ(run.out, " - Reading input file (" + std::to_string(c.measured) + " bytes)\n");
    EXPECT_FALSE(fs::exists(dir / "dmp"));
  }
}

// The name is swapped for a named pipe between any look at the name and the open: the
// type is checked on the open descriptor, and the open does not wait for a writer.
TEST(HostileInput, SwappedForANamedPipeAfterTheCheck) {
  SKIP_WITHOUT_SHIM();
  e2e::TempDir dir;
  const e2e::RunResult run = run_abcd_with_fault(dir, "FAULT_FIFO_AT_OPEN=book1", 20);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, EXIT_INPUT);
  EXPECT_EQ(run.err, "reachback: book1: not a regular file\n");
}

// ---- Outputs that would destroy the input or each other

TEST(HostileOutputs, AnOutputThatIsAnotherFileIsRefused) {
  const struct {
    const char* name;
    void (*prepare)(const fs::path& dir);
    bool stdout_to_unp, stdout_to_dmp;
    std::string err;
  } cases[] = {
      {"unp links to book1", [](const fs::path& dir) { fs::create_symlink("book1", dir / "unp"); }, false, false,
       "reachback: unp: is the same file as book1; refusing to overwrite it\n"},
      {"dmp links to book1", [](const fs::path& dir) { fs::create_symlink("book1", dir / "dmp"); }, false, false,
       "reachback: dmp: is the same file as book1; refusing to overwrite it\n"},
      {"dmp and unp are one file",
       [](const fs::path& dir) {
         write_file(dir / "dmp", "previous");
         fs::create_hard_link(dir / "dmp", dir / "unp");
       },
       false, false, "reachback: unp: is the same file as dmp; refusing to overwrite it\n"},
      {"standard output is unp", [](const fs::path&) {}, true, false,
       "reachback: unp: is the same file as standard output; refusing to overwrite it\n"},
      {"standard output is dmp", [](const fs::path&) {}, false, true,
       "reachback: dmp: is the same file as standard output; refusing to overwrite it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    c.prepare(dir.path());
    e2e::RunOptions options;
    if (c.stdout_to_unp) options.stdout_path = (dir / "unp").string();
    if (c.stdout_to_dmp) options.stdout_path = (dir / "dmp").string();
    const e2e::RunResult run = run_abcd(dir, options);
    EXPECT_EQ(run.status, EXIT_OUTPUT);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(read_file(dir / "book1"), "abcd");
    if (!options.stdout_path.empty()) {
      EXPECT_EQ(read_file(options.stdout_path), "");
    }
    if (std::string(c.name) == "dmp and unp are one file") {
      EXPECT_EQ(read_file(dir / "dmp"), "previous");
    }
  }
}

// Devices are never the same file: dmp and standard output may both be /dev/null.
TEST(HostileOutputs, DevicesAreNotCompared) {
  e2e::TempDir dir;
  fs::create_symlink("/dev/null", dir / "dmp");
  e2e::RunOptions options;
  options.stdout_path = "/dev/null";
  const e2e::RunResult run = run_abcd(dir, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(dir / "unp"), "ab");
}

// ---- Outputs replaced whole

TEST(HostileOutputs, ReplacedFilesKeepTheirLinksAndModes) {
  e2e::TempDir dir;
  write_file(dir / "book1", "abcd");
  fs::create_directory(dir / "elsewhere");
  write_file(dir / "elsewhere" / "states", "previous");
  fs::create_symlink("elsewhere/states", dir / "dmp");
  write_file(dir / "unp", "previous");
  fs::permissions(dir / "unp", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const e2e::RunResult run = e2e::run_program(dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::is_symlink(dir / "dmp"));
  EXPECT_EQ(read_file(dir / "elsewhere" / "states"), ABCD_DMP);
  EXPECT_EQ(read_file(dir / "unp"), "ab");
  EXPECT_EQ(fs::status(dir / "unp").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(e2e::leftover_temporaries(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(e2e::leftover_temporaries(dir / "elsewhere"), std::vector<std::string>{});
}

TEST(HostileOutputs, NewFilesTakeTheUmask) {
  for (const int umask_value : {022, 077}) {
    SCOPED_TRACE(umask_value);
    e2e::TempDir dir;
    e2e::RunOptions options;
    options.umask_value = umask_value;
    const e2e::RunResult run = run_abcd(dir, options);
    EXPECT_EQ(run.status, 0);
    for (const char* name : {"dmp", "unp"}) {
      struct stat status;
      ASSERT_EQ(stat((dir / name).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 0777, 0666u & ~static_cast<unsigned>(umask_value)) << name;
    }
  }
}

// A write that fails part-way leaves the previous files as they were: the file size limit
// (with SIGXFSZ ignored, the write fails with EFBIG) stops the dump half-written.
TEST(HostileOutputs, FileSizeLimitKeepsThePreviousFiles) {
  e2e::TempDir dir;
  write_file(dir / "book1", long_input(100000));  // "dmp" would be 399,992 bytes
  write_file(dir / "dmp", "previous dmp");
  write_file(dir / "unp", "previous unp");
  e2e::RunOptions options;
  options.file_size_limit = 200000;
  const e2e::RunResult run = e2e::run_program(dir.path(), options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, EXIT_OUTPUT);
  EXPECT_EQ(run.err, "reachback: dmp: File too large\n");
  EXPECT_EQ(read_file(dir / "dmp"), "previous dmp");
  EXPECT_EQ(read_file(dir / "unp"), "previous unp");
  EXPECT_EQ(e2e::leftover_temporaries(dir.path()), std::vector<std::string>{});
}

// A named pipe is written directly: with no reader the open fails at once; with a reader
// it gets the bytes.
TEST(HostileOutputs, NamedPipes) {
  {
    SCOPED_TRACE("no reader");
    e2e::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "dmp").c_str(), 0644), 0);
    e2e::RunOptions options;
    options.timeout_seconds = 20;
    const e2e::RunResult run = run_abcd(dir, options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, EXIT_OUTPUT);
    EXPECT_EQ(run.err, "reachback: dmp: a named pipe with no reader\n");
  }
  {
    SCOPED_TRACE("a reader");
    e2e::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "dmp").c_str(), 0644), 0);
    const int reader = open((dir / "dmp").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const e2e::RunResult run = run_abcd(dir);
    EXPECT_EQ(run.status, 0);
    char bytes[64];
    const ssize_t got = read(reader, bytes, sizeof bytes);
    close(reader);
    EXPECT_EQ(std::string(bytes, got > 0 ? static_cast<std::size_t>(got) : 0), ABCD_DMP);
    EXPECT_TRUE(fs::is_fifo(dir / "dmp"));
  }
}

// ---- The standard descriptors

// A closed descriptor 0, 1 or 2 is reopened on /dev/null at start: no file of the run can
// take its place (with 1 closed, the listing would land in a file).
TEST(HostileDescriptors, ClosedStandardDescriptors) {
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {1, 2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    e2e::TempDir dir;
    e2e::RunOptions options;
    options.closed_fds = closed;
    const e2e::RunResult run = run_abcd(dir, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir / "dmp"), ABCD_DMP);
    EXPECT_EQ(read_file(dir / "unp"), "ab");
  }
}

// Where there is no null device to fill a closed descriptor with, nothing is opened and
// the program stops with the set-up status; its line shows where descriptor 2 is open.
TEST(HostileDescriptors, NoNullDeviceToFillAClosedOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for a /dev of the program's own";
  const std::string NO_NULL = std::string(std::strerror(ENOENT)) + "; it is needed in place of the closed descriptor ";
  const struct {
    const char* name;
    std::string program;
    e2e::SystemView view;
    std::vector<int> closed;
    int status;
    std::string err;
  } cases[] = {
      {"no /dev/null, 0 closed", REACHBACK_EXE, e2e::SystemView::NoDev, {0}, reachback::exit_status::SETUP,
       "reachback: /dev/null: " + NO_NULL + "0\n"},
      {"no /dev/null, 2 closed", REACHBACK_EXE, e2e::SystemView::NoDev, {2}, reachback::exit_status::SETUP, ""},
      {"a plain file as /dev/null, 0 and 1 closed", REACHBACK_EXE, e2e::SystemView::PlainFileAsNull, {0, 1},
       reachback::exit_status::SETUP,
       "reachback: /dev/null: not the null device (character device 1, 3); it is needed in place of the closed "
       "descriptor 0\n"},
      {"no /dev/null, none closed", REACHBACK_EXE, e2e::SystemView::NoDev, {}, 0, ""},
      {"the report, no /dev/null, 0 closed", REACHBACK_REPORT_EXE, e2e::SystemView::NoDev, {0},
       reachback::exit_status::SETUP, "reachback-report: /dev/null: " + NO_NULL + "0\n"},
      {"the study, no /dev/null, 1 closed", REACHBACK_STUDY_EXE, e2e::SystemView::NoDev, {1},
       reachback::exit_status::SETUP, "reachback-study: /dev/null: " + NO_NULL + "1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    write_file(dir / "book1", "abcd");
    write_file(dir / "run.txt", ABCD_STDOUT);
    e2e::RunOptions options;
    options.program = c.program;
    if (c.program == REACHBACK_REPORT_EXE) options.args = {"run.txt"};
    if (c.program == REACHBACK_STUDY_EXE) options.args = {"--tsv", "book1"};
    options.view = c.view;
    options.closed_fds = c.closed;
    const e2e::RunResult run = e2e::run_program(dir.path(), options);
    ASSERT_NE(run.status, e2e::STATUS_CANNOT_MAKE_VIEW) << "no mount namespace of its own";
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(fs::exists(dir / "dmp") || fs::exists(dir / "report.svg"), c.status == 0);
    EXPECT_EQ(read_file(dir / "book1"), "abcd");
  }
}

// An error that shows only when standard output is closed is a failure.
TEST(HostileDescriptors, StandardOutputFailingAtClose) {
  SKIP_WITHOUT_SHIM();
  e2e::TempDir dir;
  const e2e::RunResult run = run_abcd_with_fault(dir, "FAULT_CLOSE_ERRNO=1:5");  // EIO
  EXPECT_EQ(run.status, EXIT_OUTPUT);
  EXPECT_EQ(run.err, "reachback: standard output: Input/output error\n");
  EXPECT_EQ(run.out, ABCD_STDOUT);
  EXPECT_EQ(read_file(dir / "unp"), "ab");
}

// ---- A /proc that is missing or lies

// In a mount namespace of its own the run sees no /proc, or one whose /proc/self/fd/N all
// lead to a foreign file. What the layer learns there is checked against the descriptor
// it holds: a lie is refused, never linked or written; where /proc is needed and
// missing, the line says so; the rest works without it.
TEST(HostileSystem, ProcMissingOrLying) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for a /proc of the program's own";
  if (REACHBACK_SANITIZED) GTEST_SKIP() << "the sanitizers read the real /proc themselves";
  const struct {
    const char* name;
    e2e::SystemView view;
    void (*prepare)(const fs::path& dir);
    bool without_empty_path_link;  // the fault shim: linkat(AT_EMPTY_PATH) refused
    int status;
    std::string err;
  } cases[] = {
      {"no /proc, plain names", e2e::SystemView::NoProc, [](const fs::path&) {}, false, 0, ""},
      {"no /proc, dmp links to /dev/null", e2e::SystemView::NoProc,
       [](const fs::path& dir) { fs::create_symlink("/dev/null", dir / "dmp"); }, false, 0, ""},
      {"no /proc, dmp links to a file", e2e::SystemView::NoProc,
       [](const fs::path& dir) { fs::create_symlink("elsewhere/states", dir / "dmp"); }, false, EXIT_OUTPUT,
       "reachback: dmp: cannot tell which folder the link leads to (no /proc/self/fd)\n"},
      {"no /proc, dmp links to a missing file", e2e::SystemView::NoProc,
       [](const fs::path& dir) { fs::create_symlink("elsewhere/new", dir / "dmp"); }, false, EXIT_OUTPUT,
       "reachback: dmp: a link to a missing file, which cannot be followed without /proc/self/fd\n"},
      {"a lying /proc, dmp links to a file", e2e::SystemView::LyingProc,
       [](const fs::path& dir) { fs::create_symlink("elsewhere/states", dir / "dmp"); }, false, EXIT_OUTPUT,
       "reachback: dmp: kept changing while it was opened (100 walks), or /proc/self/fd does not name the file "
       "the walk reached\n"},
      {"a lying /proc, the temporary linked through it", e2e::SystemView::LyingProc, [](const fs::path&) {}, true,
       EXIT_OUTPUT, "reachback: dmp: /proc/self/fd does not lead to the file this process holds\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.without_empty_path_link && REACHBACK_SANITIZED) continue;
    e2e::TempDir dir;
    write_file(dir / "book1", "abcd");
    fs::create_directory(dir / "elsewhere");
    write_file(dir / "elsewhere" / "states", "previous");
    const fs::path foreign = dir.top() / "foreign";
    write_file(foreign, "foreign");
    c.prepare(dir.path());
    e2e::RunOptions options;
    options.view = c.view;
    options.lying_target = foreign.string();
    if (c.without_empty_path_link) options.env = with_shim("FAULT_NO_EMPTY_PATH_LINK=1");
    const e2e::RunResult run = e2e::run_program(dir.path(), options);
    ASSERT_NE(run.status, e2e::STATUS_CANNOT_MAKE_VIEW) << "no mount namespace of its own";
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(read_file(foreign), "foreign");
    EXPECT_EQ(fs::hard_link_count(foreign), 1u);
    EXPECT_EQ(read_file(dir / "elsewhere" / "states"), "previous");
    if (c.status == 0) {
      if (!fs::is_symlink(dir / "dmp")) {
        EXPECT_EQ(read_file(dir / "dmp"), ABCD_DMP);
      }
      EXPECT_EQ(read_file(dir / "unp"), "ab");
    }
    EXPECT_EQ(e2e::leftover_temporaries(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(e2e::leftover_temporaries(dir / "elsewhere"), std::vector<std::string>{});
  }
}

// ---- Faults

// The signal that `fault` raises on this machine, made in a child of the test's own; 0
// where it raises none (a division by zero on arm64).
int signal_of(const faults::Fault& fault) {
  const pid_t child = fork();
  if (child == 0) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    fault.make();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Faults that the kernel raises in the run itself, with dmp a link to a missing file and
// its empty file made (the fault shim makes them where the run reads its key): a store
// through a null pointer, a trap, a division by zero, a read past a mapped file's end, a
// stack that runs out, abort(). Each ends the run as that signal, the empty file removed
// first; the stack overflow too, whose handler runs on a stack of its own.
TEST(HostileSignals, FaultsRemoveThePendingFiles) {
  SKIP_WITHOUT_SHIM();
  for (const faults::Fault& fault : faults::ALL) {
    SCOPED_TRACE(fault.name);
    const int expected = signal_of(fault);
    if (expected == 0) continue;  // no fault on this machine
    e2e::TempDir dir;
    fs::create_symlink("missing", dir / "dmp");
    const e2e::RunResult run = run_abcd_with_fault(dir, std::string("FAULT_AT_GETCHAR=") + fault.name);
    EXPECT_EQ(run.signal, expected) << strsignal(expected) << "; " << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(dir / "missing")) << "the empty file at the link's end is left";
    EXPECT_TRUE(fs::is_symlink(dir / "dmp"));
  }
}

// ---- Memory and stack

// Whichever allocation fails first, the run reports it in one line and exits 3; it never
// aborts. Once every allocation it makes succeeds, it completes.
TEST(HostileMemory, EveryAllocationThatFails) {
  SKIP_WITHOUT_SHIM();
  bool failed = false, completed = false;
  for (int from = 1; from <= 40 && !completed; ++from) {
    SCOPED_TRACE("allocations fail from number " + std::to_string(from));
    e2e::TempDir dir;
    const e2e::RunResult run = run_abcd_with_fault(dir, "FAULT_MALLOC_FAIL_FROM=" + std::to_string(from));
    ASSERT_EQ(run.signal, 0) << run.err;
    if (run.status == 0) {
      EXPECT_EQ(run.out, ABCD_STDOUT);
      EXPECT_EQ(read_file(dir / "unp"), "ab");
      completed = true;
      continue;
    }
    failed = true;
    EXPECT_EQ(run.status, EXIT_MEMORY);
    EXPECT_EQ(run.err.rfind("reachback: out of memory: cannot allocate ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(completed);
}

TEST(HostileMemory, NoMemoryToOpenTheInput) {
  SKIP_WITHOUT_SHIM();
  e2e::TempDir dir;
  const e2e::RunResult run = run_abcd_with_fault(dir, "FAULT_OPEN_ERRNO=book1:12");  // ENOMEM
  EXPECT_EQ(run.status, EXIT_MEMORY);
  EXPECT_EQ(run.err, "reachback: book1: Cannot allocate memory\n");
}

// The verification's buffers are static storage, like the fixed tables.
TEST(HostileMemory, SmallStack) {
  e2e::TempDir dir;
  write_file(dir / "book1", std::string(300, '='));
  e2e::RunOptions options;
  options.stack_limit = 256 << 10;
  const e2e::RunResult run = e2e::run_program(dir.path(), options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("\n255 {" + std::string(254, '=') + "} 0.992\n"), std::string::npos);
}

}  // namespace

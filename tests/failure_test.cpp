// The built program where input, memory or output cannot be had, against what each
// failure must give: one line on stderr naming the file and the reason, its status, and
// nothing printed after it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "files/status.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using e2e::read_file;
using e2e::write_file;

// Taken from the program's own header, so the tests check which kind of failure is reported and
// follow the header if a number changes.
constexpr int EXIT_INPUT = reachback::exit_status::INPUT, EXIT_OUTPUT = reachback::exit_status::OUTPUT,
              EXIT_MEMORY = reachback::exit_status::MEMORY;

// Holds only for a "book1" of "abcd", whose size and window lengths are part of the text. The
// dump's line follows the prompt directly, as no line feed is printed after the key.
const std::string PROGRESS_TO_DUMP =
    " - Reading input file (4 bytes)\n - Computing freqs\n - Intermediate entropy coding\n"
    "CL = 0 bits = 0 bytes; mncl=1, mxcl=2\nPress any key - DEBUG: dump of entropy codes\n";
// Ends before the first listing line, so a run expected to print this must stop before any of the
// listing is out.
const std::string PROGRESS_TO_VERIFICATION = PROGRESS_TO_DUMP + " - DEBUG: decoding verification\n";

// Makes a large file that reads as zeros without writing its data. The empty write comes first
// because resize_file needs an existing file.
void make_sparse(const fs::path& path, std::uint64_t size) {
  write_file(path, "");
  fs::resize_file(path, size);
}

// Compares all of stderr, so a second message or a missing line feed fails as well.
void expect_one_line(const std::string& err, const std::string& name, const std::string& reason) {
  EXPECT_EQ(err, "reachback: " + name + ": " + reason + "\n");
}

// One way to make a run fail and what must be seen of it. The prepare step is a plain function
// pointer, so its lambdas cannot capture and get everything they need from the folder passed in.
struct Case {
  const char* name;
  void (*prepare)(const fs::path& dir);
  int status;
  const char* what;        // the file named on stderr
  std::string reason;      // the reason after it
  std::string stdout_text; // everything printed before the failure
  // Set for the cases that rest on permission bits, which root would pass straight through.
  bool unprivileged = false;
};

// gtest names each case by this, in place of a dump of its bytes
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class FailingRun : public ::testing::TestWithParam<Case> {};

TEST_P(FailingRun, ReportsOnceAndStops) {
  const Case& c = GetParam();
  e2e::TempDir dir;
  c.prepare(dir.path());
  e2e::RunOptions options;
  options.as_unprivileged_user = c.unprivileged;
  const e2e::RunResult run = e2e::run_program(dir.path(), options);
  // Checked before the expectations, because this status means the program was never tried under
  // the other user and says nothing about it.
  if (run.status == e2e::STATUS_CANNOT_SWITCH_USER)
    GTEST_SKIP() << "running as root, but cannot switch to uid " << e2e::UNPRIVILEGED_ID
                 << " for a permission to apply";
  EXPECT_EQ(run.status, c.status);
  expect_one_line(run.err, c.what, c.reason);
  EXPECT_EQ(run.out, c.stdout_text);
  // Only for input failures, which must come before any output is created. In the output cases the
  // preparation itself may have put a folder or link under these names.
  if (c.status == EXIT_INPUT) {
    EXPECT_FALSE(fs::exists(dir / "dmp"));
    EXPECT_FALSE(fs::exists(dir / "unp"));
  }
}

// An empty last text means the failure must come before the first progress line. The size limit is
// 2^32 - 1 = 4294967295, and the sparse file of 2^32 + 10 bytes lies just above it.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailingRun,
    ::testing::Values(
        Case{"missing_input", [](const fs::path&) {}, EXIT_INPUT, "book1",
             "No such file or directory", ""},
        Case{"unreadable_input",
             [](const fs::path& dir) {
               write_file(dir / "book1", "abcd");
               fs::permissions(dir / "book1", fs::perms::none);
             },
             EXIT_INPUT, "book1", "Permission denied", "", true},
        Case{"input_is_a_folder", [](const fs::path& dir) { fs::create_directory(dir / "book1"); },
             EXIT_INPUT, "book1", "not a regular file", ""},
        Case{"input_is_a_device",
             [](const fs::path& dir) { fs::create_symlink("/dev/zero", dir / "book1"); },
             EXIT_INPUT, "book1", "not a regular file", ""},
        Case{"input_is_a_named_pipe",  // refused without waiting for a writer
             [](const fs::path& dir) { ASSERT_EQ(mkfifo((dir / "book1").c_str(), 0644), 0); },
             EXIT_INPUT, "book1", "not a regular file", ""},
        Case{"input_over_32_bits",
             [](const fs::path& dir) { make_sparse(dir / "book1", (1ull << 32) + 10); },
             EXIT_INPUT, "book1", "too large (4294967306 bytes; at most 4294967295 can be coded)", ""},
        // where an output leads is worked out before anything is printed
        Case{"dump_folder_in_the_way",
             [](const fs::path& dir) {
               write_file(dir / "book1", "abcd");
               fs::create_directory(dir / "dmp");
             },
             EXIT_OUTPUT, "dmp", "Is a directory", ""},
        Case{"decoded_folder_in_the_way",
             [](const fs::path& dir) {
               // "unp" is written after "dmp", yet standard output must still be empty: both paths
               // are looked at before the work starts.
               write_file(dir / "book1", "abcd");
               fs::create_directory(dir / "unp");
             },
             EXIT_OUTPUT, "unp", "Is a directory", ""},
        Case{"dump_links_into_a_missing_folder",
             [](const fs::path& dir) {
               // The link itself can be made although its target's parent folders do not exist;
               // only following it fails.
               write_file(dir / "book1", "abcd");
               fs::create_symlink("no/such/folder", dir / "dmp");
             },
             EXIT_OUTPUT, "dmp", "No such file or directory", ""},
        Case{"read_only_folder",
             [](const fs::path& dir) {
               // The input has to be written before the folder loses its write permission. Reading
               // and entering stay allowed, so "book1" can be coded and the run fails only on
               // creating "dmp".
               write_file(dir / "book1", "abcd");
               fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
             },
             EXIT_OUTPUT, "dmp", "Permission denied", PROGRESS_TO_DUMP, true},
        Case{"dump_disk_full",
             [](const fs::path& dir) {
               // Opening /dev/full succeeds and each write to it fails with "no space", so this
               // reaches the write error and not the open error.
               write_file(dir / "book1", "abcd");
               fs::create_symlink("/dev/full", dir / "dmp");
             },
             EXIT_OUTPUT, "dmp", "No space left on device", PROGRESS_TO_DUMP},
        // "unp" is small and buffered: the failure shows only when it is written out
        Case{"decoded_disk_full",
             [](const fs::path& dir) {
               write_file(dir / "book1", "abcd");
               fs::create_symlink("/dev/full", dir / "unp");
             },
             EXIT_OUTPUT, "unp", "No space left on device", PROGRESS_TO_VERIFICATION}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The file is measured as 4096 bytes but delivers far fewer: a sysfs attribute.
TEST(InputFailure, ShortRead) {
  const fs::path attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
  // The reported size depends on the system, and the expected message names 4096, so anything else
  // skips the test.
  if (!fs::is_regular_file(attribute) || fs::file_size(attribute) != 4096)
    GTEST_SKIP() << "no sysfs attribute of 4096 bytes here";
  e2e::TempDir dir;
  fs::create_symlink(attribute, dir / "book1");
  const e2e::RunResult run = e2e::run_program(dir.path());
  EXPECT_EQ(run.status, EXIT_INPUT);
  // The attribute's text differs between machines, so the expected byte count comes from reading
  // it here.
  const std::string content = read_file(attribute);
  expect_one_line(run.err, "book1", "read " + std::to_string(content.size()) + " of 4096 bytes");
  // The progress line gives the measured size, as it is printed before the read comes up short.
  EXPECT_EQ(run.out, " - Reading input file (4096 bytes)\n");
  EXPECT_FALSE(fs::exists(dir / "dmp"));
}

TEST(OutputFailure, StandardOutputFull) {
  e2e::TempDir dir;
  write_file(dir / "book1", "abcd");
  e2e::RunOptions options;
  options.stdout_path = "/dev/full";
  const e2e::RunResult run = e2e::run_program(dir.path(), options);
  EXPECT_EQ(run.status, EXIT_OUTPUT);
  expect_one_line(run.err, "standard output", "No space left on device");
  // The run must notice the full output before it reaches the dump, which is possible because the
  // text up to the prompt is flushed at the pause.
  EXPECT_FALSE(fs::exists(dir / "dmp"));
  EXPECT_FALSE(fs::exists(dir / "unp"));
}

// A large sparse book1 under an address-space limit: the heap blocks cannot be had.
TEST(MemoryFailure, HeapBlocksThatCannotBeHad) {
  if (REACHBACK_SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
  const struct {
    // The second case needs 96 MiB for the input and 4 * 96 = 384 MiB for the states. That alone
    // equals the limit, with the input already held, so the first block fits and the second
    // cannot.
    std::uint64_t input_size, limit;
    std::string block;
  } cases[] = {
      {1ull << 30, 512ull << 20, "input_buffer"},  // the input itself does not fit
      {96ull << 20, 384ull << 20, "entropy_codes"}, // the input fits, four times it does not
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    e2e::TempDir dir;
    make_sparse(dir / "book1", c.input_size);
    e2e::RunOptions options;
    options.address_space_limit = c.limit;
    const e2e::RunResult run = e2e::run_program(dir.path(), options);
    EXPECT_EQ(run.status, EXIT_MEMORY);
    // The states take a 32-bit word per input byte, so the message must name 402653184 bytes for
    // the input of 100663296.
    const std::size_t block_size = c.block == "input_buffer" ? c.input_size : 4 * c.input_size;
    expect_one_line(run.err, "out of memory",
                    "cannot allocate " + std::to_string(block_size) + " bytes for " + c.block);
    EXPECT_FALSE(fs::exists(dir / "dmp"));
  }
}

// ---- Names in failure lines

// Names that could break a failure line: a line end (a forged line), a terminal escape, a
// tab, a quote, C0 and C1 controls, bytes that are not UTF-8. Each is quoted as GNU tools
// quote names, in a form that a shell reads back as the very name (bash is asked), in
// the line of a missing input of the report and of the study, and on both sides of the
// study's output refused for landing on its input; names that need no quoting stay as
// they are.
TEST(FailureLines, NamesAreQuotedWhereTheyCouldBreakTheLine) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"a\nb", "'a'$'\\n''b'"},
      {"\nreachback: forged: line", "''$'\\n''reachback: forged: line'"},
      {"\x1b[31mred", "''$'\\033''[31mred'"},
      {"tab\there", "'tab'$'\\t''here'"},
      {"it's\n", "'it'\\''s'$'\\n'"},
      {"x\x01\x02y\x7f", "'x'$'\\001\\002''y'$'\\177'"},
      {"\xc2\x9b" "1m", "''$'\\302\\233''1m'"},    // C1 CSI in UTF-8
      {"caf\xc3\xa9\xff", "'caf\xc3\xa9'$'\\377'"},  // é, then a byte that is not UTF-8
      {"\xed\xa0\x80", "''$'\\355\\240\\200'"},   // a surrogate, not UTF-8
      {"caf\xc3\xa9 au lait", "caf\xc3\xa9 au lait"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    e2e::TempDir dir;
    if (c.shown != c.name) {
      // the shell reads the quoted form back as the name
      e2e::RunOptions shell;
      shell.program = "/bin/bash";
      shell.args = {"-c", "printf %s " + c.shown};
      const e2e::RunResult read_back = e2e::run_program(dir.path(), shell);
      ASSERT_EQ(read_back.status, 0) << read_back.err;
      EXPECT_EQ(read_back.out, c.name);
    }

    e2e::RunOptions report;
    report.program = REACHBACK_REPORT_EXE;
    report.args = {c.name};
    e2e::RunResult run = e2e::run_program(dir.path(), report);
    EXPECT_EQ(run.status, EXIT_INPUT);
    EXPECT_EQ(run.err, "reachback-report: " + c.shown + ": No such file or directory\n");

    e2e::RunOptions study;
    study.program = REACHBACK_STUDY_EXE;
    study.args = {"--tsv", c.name};
    run = e2e::run_program(dir.path(), study);
    EXPECT_EQ(run.status, EXIT_INPUT);
    EXPECT_EQ(run.err, "reachback-study: " + c.shown + ": No such file or directory\n");

    write_file(dir / c.name, "abcd");
    study.args = {"--lengths=" + c.name, c.name};
    run = e2e::run_program(dir.path(), study);
    EXPECT_EQ(run.status, EXIT_OUTPUT);
    EXPECT_EQ(run.err, "reachback-study: " + c.shown + ": is the same file as " + c.shown +
                           "; refusing to overwrite it\n");
  }
}

}  // namespace

// reachback-study when something is wrong: files that cannot be studied (each keeps its
// row), wrong arguments (as GNU tools say them), outputs that cannot be written or would
// land on an input or another output, and too little memory; never an abort.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "files/status.h"
#include "support/process.h"
#include "support/study_runs.h"

namespace {

namespace fs = std::filesystem;
namespace exit_status = reachback::exit_status;
using e2e::read_file;
using e2e::Row;
using e2e::rows_of;
using e2e::study;
using e2e::text_of;
using e2e::write_file;

// A file that cannot be studied gets its row, its status and one line on stderr, in the
// order given; the others are still studied; exit 1.
TEST(StudyErrors, BadFilesAmongGoodOnes) {
  e2e::TempDir dir;
  write_file(dir / "good", "cbccc");
  fs::create_directory(dir / "folder");
  write_file(dir / "huge", "");
  // Extending the empty file by resizing gives 4294967296 + 10 = 4294967306 bytes, 11 past the
  // limit of 4294967295, without writing 4 GiB of data.
  fs::resize_file(dir / "huge", (1ull << 32) + 10);
  write_file(dir / "secret", "abcd");
  // Root ignores permission bits, so this only makes the file unreadable because both runs below
  // use as_unprivileged_user.
  fs::permissions(dir / "secret", fs::perms::none);
  // The explicit length of 13 (4 + 1 + 1 + 6 + 1) keeps the embedded NULs; without it the string
  // would end after "good". The entries are "good", an empty name and "secret".
  write_file(dir / "list", std::string("good\0\0secret\0", 13));
  e2e::RunOptions options;
  options.as_unprivileged_user = true;
  const e2e::RunResult result =
      study(dir.path(), {"--tsv", "missing", "good", "folder", "huge", "secret"}, options);
  // GTEST_SKIP returns from the test body, so nothing below runs against a result that says
  // nothing about the study itself.
  if (result.status == e2e::STATUS_CANNOT_SWITCH_USER)
    GTEST_SKIP() << "running as root, but cannot switch to uid " << e2e::UNPRIVILEGED_ID
                 << " for a permission to apply";
  EXPECT_EQ(result.status, exit_status::INPUT);
  // Indexed by k in the loop below, so these stay in the order of the command line: missing, good,
  // folder, huge, secret.
  const std::vector<std::string> reasons = {"No such file or directory", "ok", "Is a directory",
                                            "too large (4294967306 bytes; at most 4294967295 can be coded)",
                                            "Permission denied"};
  // Four lines for five files: "good" leaves nothing on stderr, and the reasons are the same texts
  // as in the status column.
  EXPECT_EQ(result.err,
            "reachback-study: missing: No such file or directory\n"
            "reachback-study: folder: Is a directory\n"
            "reachback-study: huge: too large (4294967306 bytes; at most 4294967295 can be coded)\n"
            "reachback-study: secret: Permission denied\n");
  const auto rows = rows_of(result.out);
  // ASSERT rather than EXPECT, since the loop indexes reasons by row and a sixth row would read
  // past its end.
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k].at("status"), reasons[k]);
    // No --cap is passed, so this is the default, and failed rows carry it too.
    EXPECT_EQ(rows[k].at("cap"), "8192");
    // Only row 1, "good" with its 5 bytes, has a size. Even "huge" gets NA, although its size
    // appears in its status.
    EXPECT_EQ(rows[k].at("bytes"), k == 1 ? "5" : "NA");
  }

  // a list's empty name is that entry's failure, named by the list and its place, as du does
  const e2e::RunResult listed = study(dir.path(), {"--tsv", "--files0-from=list"}, options);
  EXPECT_EQ(listed.status, exit_status::INPUT);
  EXPECT_EQ(listed.err,
            "reachback-study: list:2: invalid zero-length file name\n"
            "reachback-study: secret: Permission denied\n");
  const auto listed_rows = rows_of(listed.out);
  // The empty entry keeps its place between "good" and "secret", so a missing row would shift
  // listed_rows[1] to another file; the ASSERT also guards that index.
  ASSERT_EQ(listed_rows.size(), 3u);
  EXPECT_EQ(listed_rows[1].at("file"), "");
  EXPECT_EQ(listed_rows[1].at("status"), "invalid zero-length file name");
}

TEST(StudyErrors, WrongArguments) {
  const std::string MEMORY_NEEDED =
      "a size from 1M to 1048576T is needed: a whole number of bytes, or of K, M, G or T\n";
  const std::string try_help = "Try 'reachback-study --help' for more information.\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "reachback-study: missing file operand\n"},
      {{"--colour", "f"}, "reachback-study: unrecognized option '--colour'\n"},
      {{"--tsv=1", "f"}, "reachback-study: option '--tsv' doesn't allow an argument\n"},
      {{"--help=1"}, "reachback-study: option '--help' doesn't allow an argument\n"},
      {{"f", "-o"}, "reachback-study: option requires an argument -- 'o'\n"},
      {{"f", "--threads"}, "reachback-study: option '--threads' requires an argument\n"},
      {{"-x", "f"}, "reachback-study: invalid option -- 'x'\n"},
      {{"--cap", "100", "f"}, "reachback-study: invalid --cap '100': a whole number from 254 to 65535 is needed\n"},
      {{"--cap=65536", "f"}, "reachback-study: invalid --cap '65536': a whole number from 254 to 65535 is needed\n"},
      {{"--cap", "12x", "f"}, "reachback-study: invalid --cap '12x': a whole number from 254 to 65535 is needed\n"},
      {{"--threads", "0", "f"}, "reachback-study: invalid --threads '0': a whole number from 1 to 4096 is needed\n"},
      {{"--state-bits=65", "f"},
       "reachback-study: invalid --state-bits '65': a whole number from 9 to 64 is needed\n"},
      {{"--state-bits=32,,40", "f"},
       "reachback-study: invalid --state-bits '': a whole number from 9 to 64 is needed\n"},
      {{"--state-bits=12,8", "f"},
       "reachback-study: invalid --state-bits '8': a state needs 9 bits at least: a context can hold 256 symbols, "
       "and 8 bits have only 255 values for them below the top\n"},
      {{"--order=4", "f"}, "reachback-study: invalid --order '4': a whole number from 0 to 3 is needed\n"},
      {{"--memory=1000000", "f"}, "reachback-study: invalid --memory '1000000': " + MEMORY_NEEDED},
      {{"--memory=2X", "f"}, "reachback-study: invalid --memory '2X': " + MEMORY_NEEDED},
      {{"--memory=1048577T", "f"}, "reachback-study: invalid --memory '1048577T': " + MEMORY_NEEDED},
      {{"--memory=", "f"}, "reachback-study: invalid --memory '': " + MEMORY_NEEDED},
      {{"--order=1,2,1", "f"}, "reachback-study: invalid --order '1,2,1': 1 is given twice\n"},
      {{"-o", "", "f"}, "reachback-study: invalid -o '': the file name is empty\n"},
      {{"-o", "-", "f"}, "reachback-study: -o -: standard output carries the table; draw to a file\n"},
      {{"f", "f"}, "reachback-study: 'f' is given twice\n"},
      {{"--highlight=g", "f"}, "reachback-study: --highlight: 'g' names no file given\n"},
      {{"--files0-from=list", "f"},
       "reachback-study: extra operand 'f'\nfile operands cannot be combined with --files0-from\n"},
      {{"--draw", "f"}, "reachback-study: --draw takes the files table, the lengths table and the histograms wanted\n"},
      {{"--highlight=a", "--highlight=b", "--highlight=c", "--highlight=d", "--highlight=e", "f"},
       "reachback-study: --highlight names at most 4 files\n"},
  };
  e2e::TempDir dir;
  write_file(dir / "f", "abcd");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const e2e::RunResult result = study(dir.path(), c.args);
    EXPECT_EQ(result.status, exit_status::USAGE);
    EXPECT_EQ(result.err, c.err + try_help);
    EXPECT_EQ(result.out, "");
  }
}

TEST(StudyErrors, OutputsThatCannotBeWritten) {
  e2e::TempDir dir;
  write_file(dir / "f", "cbccc");
  std::string long_name, encoded;  // 120 bytes, 720 once percent-encoded
  // Each turn adds one two-byte character to the name and its six-byte percent form to the
  // encoding. After 60 turns the raw name is 120 bytes, within the usual 255-byte limit for a file
  // name, and the encoded one is 360 bytes, beyond it.
  for (int k = 0; k < 60; ++k) long_name += "\xc3\xa9", encoded += "%C3%A9";
  write_file(dir / long_name, "cbccc");
  const struct {
    const char* name;
    std::vector<std::string> args;
    // Empty leaves standard output captured for the row count. /dev/full is the Linux device that
    // fails every write with "No space left on device".
    std::string stdout_path;
    std::string err;
    // The positions case expects 2, one row for the long name and one for "f". In the /dev/full
    // case the number is not compared, as no output is captured.
    std::size_t rows;  // of the table on standard output, written all the same
  } cases[] = {
      {"standard output full", {"f"}, "/dev/full", "reachback-study: standard output: No space left on device\n", 0},
      {"picture in a missing folder", {"-o", "no/such/study.svg", "f"}, "",
       "reachback-study: no/such/study.svg: No such file or directory\n", 0},
      {"lengths in a missing folder", {"--tsv", "--lengths", "no/such/l.tsv", "f"}, "",
       "reachback-study: no/such/l.tsv: No such file or directory\n", 0},
      // a name whose encoding is too long for the folder: that file's positions fail, the
      // table is still written
      {"positions whose name is too long", {"--tsv", "--positions", "at", long_name, "f"}, "",
       "reachback-study: at/" + encoded + ".tsv: File name too long\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::RunOptions options;
    options.stdout_path = c.stdout_path;
    const e2e::RunResult result = study(dir.path(), c.args, options);
    EXPECT_EQ(result.status, exit_status::OUTPUT);
    EXPECT_EQ(result.err, c.err);
    if (c.stdout_path.empty()) {
      EXPECT_EQ(rows_of(result.out).size(), c.rows);
    }
    EXPECT_EQ(read_file(dir / "f"), "cbccc");
    // A failed output must not leave a partly written temporary file in the working folder.
    EXPECT_EQ(e2e::leftover_temporaries(dir.path()), std::vector<std::string>{});
  }
}

// Every output is refused before its first byte where it would land on an input, on
// standard output or on another output, the positions files included (checked last, so
// that the refusal names a positions file).
TEST(StudyErrors, OutputsOntoInputsOrOtherOutputs) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string stdout_path;  // empty: a capture file
    e2e::StdoutOpen open;
    std::string err;
  } cases[] = {
      {"picture over an input", {"-o", "a", "a"}, "", e2e::StdoutOpen::Truncate,
       "reachback-study: a: is the same file as a; refusing to overwrite it\n"},
      {"lengths over the picture", {"-o", "s.svg", "--lengths", "s.svg", "a"}, "", e2e::StdoutOpen::Truncate,
       "reachback-study: s.svg: is the same file as s.svg; refusing to overwrite it\n"},
      {"histogram over the lengths", {"--lengths", "t", "--histogram", "./t", "a"}, "", e2e::StdoutOpen::Truncate,
       "reachback-study: ./t: is the same file as t; refusing to overwrite it\n"},
      {"picture over a positions file", {"--positions=.", "-o", "a.tsv", "a"}, "", e2e::StdoutOpen::Truncate,
       "reachback-study: ./a.tsv: is the same file as a.tsv; refusing to overwrite it\n"},
      {"lengths over an old positions file", {"--lengths", "old.tsv", "--positions=.", "old"}, "",
       e2e::StdoutOpen::Truncate, "reachback-study: ./old.tsv: is the same file as old.tsv; refusing to overwrite it\n"},
      {"lengths onto the positions folder it makes", {"--positions=p", "--lengths", "p", "a"}, "",
       e2e::StdoutOpen::Truncate, "reachback-study: p: Is a directory\n"},
      {"positions over an input", {"--positions=.", "old", "old.tsv"}, "", e2e::StdoutOpen::Truncate,
       "reachback-study: ./old.tsv: is the same file as old.tsv; refusing to overwrite it\n"},
      // an input that a positions file of this run would make, or replace, before it is read
      {"positions over an input not there yet", {"--positions=.", "a", "a.tsv"}, "", e2e::StdoutOpen::Truncate,
       "reachback-study: ./a.tsv: is the same file as a.tsv; refusing to overwrite it\n"},
      {"the same on 15 threads", {"--positions=.", "--threads=15", "a", "./a.tsv"}, "", e2e::StdoutOpen::Truncate,
       "reachback-study: ./a.tsv: is the same file as ./a.tsv; refusing to overwrite it\n"},
      {"positions over an input in the folder it makes", {"--positions=p", "a", "p/../p/a.tsv"}, "",
       e2e::StdoutOpen::Truncate, "reachback-study: p/a.tsv: is the same file as p/../p/a.tsv; refusing to overwrite it\n"},
      {"positions over an input that is a link", {"--positions=.", "b", "b.tsv"}, "", e2e::StdoutOpen::Truncate,
       "reachback-study: ./b.tsv: is the same file as b.tsv; refusing to overwrite it\n"},
      {"picture over the list", {"--files0-from=list", "-o", "list"}, "", e2e::StdoutOpen::Truncate,
       "reachback-study: list: is the same file as list; refusing to overwrite it\n"},
      {"the table over the list", {"--files0-from=list"}, "list", e2e::StdoutOpen::ReadWrite,
       "reachback-study: standard output: is the same file as list; refusing to overwrite it\n"},
      {"the table over a file studied", {"a"}, "a", e2e::StdoutOpen::Append,
       "reachback-study: standard output: is the same file as a; refusing to overwrite it\n"},
      {"the table over a positions file", {"--positions=.", "old"}, "old.tsv", e2e::StdoutOpen::Append,
       "reachback-study: ./old.tsv: is the same file as standard output; refusing to overwrite it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    write_file(dir / "a", "cbccc");
    write_file(dir / "old", "xabyabxab");
    write_file(dir / "old.tsv", "kept");
    write_file(dir / "list", std::string("a\0", 2));
    write_file(dir / "b", "abc");
    fs::create_symlink("old", dir / "b.tsv");
    e2e::RunOptions options;
    if (!c.stdout_path.empty()) options.stdout_path = (dir / c.stdout_path).string();
    options.stdout_open = c.open;
    const e2e::RunResult result = study(dir.path(), c.args, options);
    EXPECT_EQ(result.status, exit_status::OUTPUT);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file(dir / "a"), "cbccc");
    EXPECT_EQ(read_file(dir / "old.tsv"), "kept");
    EXPECT_EQ(read_file(dir / "list"), std::string("a\0", 2));
    EXPECT_FALSE(fs::exists(dir / "a.tsv"));
    EXPECT_FALSE(fs::exists(dir / "p" / "a.tsv"));
    EXPECT_TRUE(fs::is_symlink(dir / "b.tsv"));
    EXPECT_FALSE(fs::exists(dir / "p")) << "the positions folder it made is left";
  }
}

// No input larger than the memory the study may use: a plain file by its size, a pipe or
// a device as soon as it passes it, each its row and its line; one within it is studied.
TEST(StudyErrors, InputsPastTheMemoryBudget) {
  e2e::TempDir dir;
  write_file(dir / "big", std::string(3u << 20, 'x'));
  write_file(dir / "text", text_of(1000000, 7));  // text: equal bytes would reach the cap everywhere
  const std::string past = "too large (more than 2097152 bytes)";
  const struct {
    const char* name;
    std::string command;
    std::string status;
  } cases[] = {
      {"a pipe past it", "head -c 3000000 big | \"$STUDY\" --tsv --memory=2M -", past},
      {"a device without end", "\"$STUDY\" --tsv --memory=2M /dev/zero", past},
      {"a FIFO past it", "mkfifo fifo && { cat big > fifo & } && \"$STUDY\" --tsv --memory=2M fifo", past},
      {"a plain file past it", "\"$STUDY\" --tsv --memory=2M big",
       "too large (3145728 bytes; at most 2097152 can be read)"},
      {"a pipe within it", "cat text | \"$STUDY\" --tsv --memory=2M -", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::RunOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", c.command + "; status=$?; rm -f fifo; exit $status"};
    options.env = {std::string("STUDY=") + REACHBACK_STUDY_EXE};
    const e2e::RunResult result = e2e::run_program(dir.path(), options);
    const auto rows = rows_of(result.out);
    ASSERT_EQ(rows.size(), 1u) << result.err;
    EXPECT_EQ(rows[0].at("status"), c.status);
    EXPECT_EQ(result.status, c.status == "ok" ? 0 : exit_status::INPUT);
    if (c.status != "ok") {
      EXPECT_NE(result.err.find(c.status), std::string::npos) << result.err;
    }
  }
}

// A study that fails removes the positions folder it made where nothing was written in
// it, whether it ends at a refusal or with a file that could not be studied; a folder
// that holds positions files, or that was there before, stays.
TEST(StudyErrors, APositionsFolderMadeByAFailedStudy) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool left;
    std::vector<std::string> files;  // in the folder, where it is left
  } cases[] = {
      {"the lengths onto it", {"--positions=new", "--lengths=new", "a"}, exit_status::OUTPUT, false, {}},
      {"inside a folder that was there", {"--positions=old/new", "missing"}, exit_status::INPUT, false, {}},
      {"its only file missing", {"--positions=new", "missing"}, exit_status::INPUT, false, {}},
      {"one file missing of two", {"--positions=new", "a", "missing"}, exit_status::INPUT, true, {"a.tsv"}},
      {"a folder that was there", {"--positions=old", "missing"}, exit_status::INPUT, true, {}},
      {"a study that succeeds", {"--positions=new", "--files0-from=empty"}, exit_status::SUCCESS, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    write_file(dir / "a", "cbccc");
    write_file(dir / "empty", "");
    fs::create_directory(dir / "old");
    const e2e::RunResult result = study(dir.path(), c.args);
    EXPECT_EQ(result.status, c.status) << result.err;
    const std::string folder = c.args[0].substr(c.args[0].find('=') + 1);
    EXPECT_TRUE(fs::is_directory(dir / "old"));
    ASSERT_EQ(fs::exists(dir / folder), c.left);
    if (!c.left) continue;
    std::vector<std::string> held;
    for (const auto& entry : fs::directory_iterator(dir / folder)) held.push_back(entry.path().filename().string());
    EXPECT_EQ(held, c.files);
  }
  // ended by a signal while it waits for standard input, the folder made before it
  e2e::TempDir dir;
  e2e::RunOptions options;
  options.program = REACHBACK_STUDY_EXE;
  options.args = {"--positions=new", "-"};
  options.stdin_mode = e2e::Stdin::Pipe;
  e2e::Process process = e2e::start_program(dir.path(), options);
  for (int wait = 0; wait < 30000 && !fs::exists(dir / "new"); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(fs::exists(dir / "new")) << "the folder was never made";
  kill(process.pid, SIGTERM);
  const e2e::RunResult ended = e2e::wait_program(process, dir.path(), options);
  EXPECT_EQ(ended.signal, SIGTERM);
  EXPECT_FALSE(fs::exists(dir / "new"));
}

// A shortage of memory is a failure line, never an abort: with less room the team is
// smaller, and a file that does not fit is that file's row and line.
TEST(StudyErrors, ShortageOfMemory) {
  if (REACHBACK_SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
  e2e::TempDir dir;
  write_file(dir / "small", text_of(20000, 3));
  write_file(dir / "big", text_of(16u << 20, 4));  // 16 MiB: more than 100 MB of buffers
  write_file(dir / "small2", text_of(20000, 5));
  const struct {
    std::uint64_t limit;
    int status;
    std::vector<std::string> statuses;
    std::string err;
  } cases[] = {
      {600u << 20, 0, {"ok", "ok", "ok"}, ""},
      {100u << 20, 3, {"ok", "cannot allocate memory to study it", "ok"},
       "reachback-study: big: cannot allocate memory to study it\n"},
      // the budget is 3/4 of half of ulimit -v: 4.5 MiB, less than big
      {12u << 20, 3, {"cannot allocate memory to study it", "too large (16777216 bytes; at most 4718592 can be read)",
                     "cannot allocate memory to study it"},
       "reachback-study: small: cannot allocate memory to study it\nreachback-study: big: too large (16777216 bytes; "
       "at most 4718592 can be read)\nreachback-study: small2: cannot allocate memory to study it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit >> 20);
    e2e::RunOptions options;
    options.address_space_limit = c.limit;
    const e2e::RunResult result = study(dir.path(), {"--tsv", "--threads", "15", "small", "big", "small2"}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    std::vector<std::string> statuses;
    for (const Row& row : rows_of(result.out)) statuses.push_back(row.at("status"));
    EXPECT_EQ(statuses, c.statuses);
  }

  // next to nothing, just above what the loader needs, where the C++ runtime's reserve
  // for exceptions may be missing: still one line
  bool loaded = false;
  for (e2e::LimitSweep sweep(4u << 20, 16u << 20); sweep.more();) {
    SCOPED_TRACE("ulimit -v " + std::to_string(sweep.limit() >> 10));
    e2e::RunOptions options;
    options.address_space_limit = sweep.limit();
    const e2e::RunResult result = study(dir.path(), {"--tsv", "small"}, options);
    sweep.next(result);
    ASSERT_EQ(result.signal, 0) << result.err;
    if (e2e::LimitSweep::refused_by_loader(result)) continue;
    loaded = true;
    if (result.status == exit_status::SUCCESS) continue;
    EXPECT_EQ(result.status, exit_status::MEMORY);
    EXPECT_EQ(result.err.rfind("reachback-study: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("allocate memory"), std::string::npos) << result.err;
  }
  EXPECT_TRUE(loaded);

  // a long list read in little room: the study's own line, never an abort
  std::string list;
  for (int k = 0; k < 300000; ++k) list += "corpus/no-such-file-" + std::to_string(k) + '\0';
  write_file(dir / "list", list);
  e2e::RunOptions options;
  options.address_space_limit = 100000ull << 10;
  options.timeout_seconds = 120;
  const e2e::RunResult listed = study(dir.path(), {"--tsv", "--files0-from=list"}, options);
  EXPECT_EQ(listed.signal, 0);
  if (listed.status == exit_status::MEMORY) {
    EXPECT_EQ(std::count(listed.err.begin(), listed.err.end(), '\n'), 1) << listed.err.substr(0, 500);
  } else {
    EXPECT_EQ(listed.status, exit_status::INPUT);
    EXPECT_EQ(rows_of(listed.out).size(), 300000u);
  }
}

}  // namespace

// reachback-report on runs made by the real reachback, against tables worked by hand and
// the one line that every way of damaging a run must give.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "chart/chart.h"
#include "files/status.h"
#include "report/report.h"
#include "support/process.h"
#include "version.h"

namespace {

namespace fs = std::filesystem;
namespace exit_status = reachback::exit_status;
using e2e::read_file;
using e2e::write_file;

// A folder holding one saved run of reachback on `input`, as run.txt.
struct SavedRun {
  e2e::TempDir dir;
  // The untouched output of the run. The error tests cut and edit copies of this text, because
  // run.txt itself is rewritten for each of their cases.
  std::string text;

  // A run that fails is recorded by EXPECT_EQ and construction goes on, because the fatal ASSERT_
  // forms return from the function and cannot stand in a constructor. run.txt then holds whatever
  // was printed.
  explicit SavedRun(const std::string& input) {
    write_file(dir / "book1", input);
    const e2e::RunResult run = e2e::run_program(dir.path());
    EXPECT_EQ(run.status, 0);
    text = run.out;
    write_file(dir / "run.txt", text);
  }

  // Runs the report in this folder, so that "run.txt" and picture names in `args` are relative to
  // it. `options` is a copy: its program, args and stdout_path are overwritten here, while
  // standard input and the limits pass through as the caller set them. A test that needs another
  // standard output has to call run_program itself.
  e2e::RunResult report(std::vector<std::string> args, e2e::RunOptions options = {}) const {
    options.program = REACHBACK_REPORT_EXE;
    options.args = std::move(args);
    options.stdout_path = (dir / "table.txt").string();
    e2e::RunResult result = e2e::run_program(dir.path(), options);
    // The table went to a file, so it is read back into `out`, where callers look for it. The next
    // call writes to the same table.txt, so a table needed later must be kept in its result.
    result.out = read_file(dir / "table.txt");
    return result;
  }
};

// The leading newline makes the blank line between the summary and the table. The columns are 13,
// 11, 11 and 13 characters wide, the widths that the row format in SmallRuns repeats.
const char* const TABLE_HEAD = "\nwindow_length      lines    flagged  flagged_pct\n";

// Each input goes through the real program once and its saved run through the report three times:
// as a named file, as standard input without arguments, and as "-". All three must give the same
// table and the same picture bytes.
TEST(ReportTable, SmallRuns) {
  std::string equal_rows;
  // A run of 300 equal bytes has one line for each window length from 1 to 254, none of them
  // flagged. A row takes 13 + 11 + 11 + 13 characters and a newline, 49 bytes with the final null,
  // so 64 are enough.
  for (unsigned length = 1; length <= 254; ++length) {
    char row[64];
    std::snprintf(row, sizeof row, "%13u%11u%11u%13s\n", length, 1u, 0u, "0.0");
    equal_rows += row;
  }
  // The figures by hand. "cbccc" has one line each of lengths 1, 2 and 3: the mean is 6 / 3 =
  // 2.00, and one flagged line of three is 33.3 %, but 100.0 in its own row. For 300 equal bytes,
  // lengths 1 to 254 add up to 32,385 and 44 lines capped at 255 to 11,220, together 43,605. The
  // empty input has no lines to divide by, hence NA and no table of lengths.
  const struct {
    const char* name;
    std::string input, table;
  } cases[] = {
      {"empty", "",
       "CL = 0 bits = 0 bytes; mncl=-1, mxcl=0\nbytes               0\nlines               0\n"
       "mean_capped_window  NA\nflagged             0\n"},
      {"cbccc", "cbccc",
       std::string("CL = 2 bits = 0 bytes; mncl=1, mxcl=3\nbytes               5\n"
                   "lines               3\nmean_capped_window  2.00\nflagged             1 (33.3 %)\n") +
           TABLE_HEAD +
           "            1          1          0          0.0\n            2          1          0          0.0\n"
           "            3          1          1        100.0\n"},
      // lengths 1 to 254 once each, then 44 lines at the cap: mean 43,605 / 298
      {"equal bytes", std::string(300, '='),
       std::string("CL = 1 bits = 0 bytes; mncl=1, mxcl=298\nbytes               300\n"
                   "lines               298\nmean_capped_window  146.33\nflagged             0 (0.0 %)\n") +
           TABLE_HEAD + equal_rows + "          255         44          0          0.0\n" +
           "(window 255 stands for \"255 or more\": the run stores lengths capped at 255)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SavedRun run(c.input);
    const e2e::RunResult from_file = run.report({"run.txt", "-o", "chart.svg"});
    EXPECT_EQ(from_file.status, 0);
    EXPECT_EQ(from_file.err, "");
    EXPECT_EQ(from_file.out, c.table);
    const std::string svg = read_file(run.dir / "chart.svg");
    // rfind from position 0 can match only at the very start, so this asks whether the picture
    // begins with the XML declaration.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("</svg>\n"), std::string::npos);

    // standard input, without a name and as "-", and the default picture name
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-"}}) {
      // Without this, the second round could pass on the picture that the first one left.
      fs::remove(run.dir / "report.svg");
      e2e::RunOptions options;
      options.stdin_mode = e2e::Stdin::File;
      options.stdin_path = (run.dir / "run.txt").string();
      const e2e::RunResult from_stdin = run.report(args, options);
      EXPECT_EQ(from_stdin.status, 0);
      EXPECT_EQ(from_stdin.out, c.table);
      // Equal to chart.svg byte for byte, so neither the name of the run nor that of the picture
      // may find its way into the drawing.
      EXPECT_EQ(read_file(run.dir / "report.svg"), svg);
    }
  }
}

TEST(ReportTable, HelpPointsAtTheManualPage) {
  const SavedRun run("abcd");
  const e2e::RunResult help = run.report({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: reachback-report [-o report.svg] [RUN.txt | -]"), std::string::npos);
  EXPECT_NE(help.out.find("SVG"), std::string::npos);
  EXPECT_NE(help.out.find("man reachback-report"), std::string::npos);
  // Help ends the program before it makes a picture, even under the default name.
  EXPECT_FALSE(fs::exists(run.dir / "report.svg"));

  // Built by hand because report() would put its own stdout_path in place of this one. Each write
  // to /dev/full fails with ENOSPC, so help that could not be delivered must end with the output
  // status, not with 0.
  e2e::RunOptions full;
  full.program = REACHBACK_REPORT_EXE;
  full.args = {"--help"};
  full.stdout_path = "/dev/full";
  const e2e::RunResult nowhere = e2e::run_program(run.dir.path(), full);
  EXPECT_EQ(nowhere.status, exit_status::OUTPUT);
  EXPECT_EQ(nowhere.err, "reachback-report: standard output: No space left on device\n");
}

// The GNU forms of the options all give the same table and picture.
TEST(ReportTable, OptionForms) {
  const SavedRun run("cbccc");
  // The reference: every form below must reproduce this table and this picture.
  const e2e::RunResult plain = run.report({"run.txt", "-o", "plain.svg"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // "--" ends the options, yet a "-" after it still means standard input, as the last case shows.
  const struct {
    std::vector<std::string> args;
    const char* picture;
  } cases[] = {
      {{"--output=long.svg", "run.txt"}, "long.svg"},
      {{"--output", "spaced.svg", "run.txt"}, "spaced.svg"},
      {{"-ojoined.svg", "--", "run.txt"}, "joined.svg"},
      {{"-o", "dash.svg", "--", "-"}, "dash.svg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Standard input is connected in every case, though only the last one names it; the others
    // must take the run from run.txt.
    e2e::RunOptions options;
    options.stdin_mode = e2e::Stdin::File;
    options.stdin_path = (run.dir / "run.txt").string();
    const e2e::RunResult result = run.report(c.args, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, plain.out);
    EXPECT_EQ(read_file(run.dir / c.picture), read_file(run.dir / "plain.svg"));
  }
  const e2e::RunResult version = run.report({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("reachback-report ") + reachback::VERSION + "\n");
}

// A name of `size` bytes in folders of 200-byte names, none of which exists.
std::string long_missing_name(std::size_t size) {
  // Each folder adds 201 bytes with its slash. For 3,000 the loop stops after 14 folders, at 2,814
  // bytes, and 186 letters f fill the rest; for 5,000 it is 24 folders, 4,824 bytes and 176
  // letters. The last name has 1 to 201 letters, so no single name passes the usual limit of 255
  // and only the whole path can be too long.
  std::string name;
  while (name.size() + 201 < size) name += std::string(200, 'd') + "/";
  return name + std::string(size - name.size(), 'f');
}

// The run of cbccc has 10 lines: 6 before the listing, 3 listing lines, " - Done".
TEST(ReportErrors, OneLineNamingTheLine) {
  const std::string LONG_NAME = long_missing_name(3000), TOO_LONG_NAME = long_missing_name(5000);
  const struct {
    const char* name;
    std::string (*edit)(const std::string& run);
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"missing file", nullptr, {"missing.txt"}, exit_status::INPUT,
       "reachback-report: missing.txt: No such file or directory\n"},
      {"not a run", [](const std::string&) { return std::string("hello\n"); }, {"run.txt"}, exit_status::INPUT,
       "reachback-report: run.txt:1: not a reachback run: expected ' - Reading input file (N bytes)'\n"},
      {"empty file", [](const std::string&) { return std::string(); }, {"run.txt"}, exit_status::INPUT,
       "reachback-report: run.txt:1: the run ends before ' - Reading input file (N bytes)' (truncated?)\n"},
      {"listing cut short",
       [](const std::string& run) { return run.substr(0, run.find("03 {")); },
       {"run.txt"}, exit_status::INPUT,
       "reachback-report: run.txt:9: the listing stops after 2 of 3 lines (truncated run?)\n"},
      {"cut inside a listing line",
       [](const std::string& run) { return run.substr(0, run.find("02 {b}") + 8); },
       {"run.txt"}, exit_status::INPUT, "reachback-report: run.txt:8: the run is cut off in the middle of a line (truncated run?)\n"},
      {"cut inside the prompt",
       [](const std::string& run) { return run.substr(0, run.find("Press any key") + 5); },
       {"run.txt"}, exit_status::INPUT, "reachback-report: run.txt:5: the run is cut off in the middle of a line (truncated run?)\n"},
      {"cut inside the closing line",
       [](const std::string& run) { return run.substr(0, run.size() - 1); },
       {"run.txt"}, exit_status::INPUT, "reachback-report: run.txt:10: the run is cut off in the middle of a line (truncated run?)\n"},
      {"no closing line",
       [](const std::string& run) { return run.substr(0, run.find(" - Done")); },
       {"run.txt"}, exit_status::INPUT, "reachback-report: run.txt:10: the run ends before ' - Done' (truncated?)\n"},
      {"symbols that do not fit the length",
       [](const std::string& run) {
         std::string edited = run;
         return edited.replace(edited.find("02 {b}"), 6, "02 {bb}");
       },
       {"run.txt"}, exit_status::INPUT, "reachback-report: run.txt:8: not a listing line 'LL {SYMBOLS} FIGURE'\n"},
      {"text after the run", [](const std::string& run) { return run + "more\n"; }, {"run.txt"}, exit_status::INPUT,
       "reachback-report: run.txt:11: unexpected text after ' - Done'\n"},
      {"picture cannot be written", nullptr, {"run.txt", "-o", "no/such/folder.svg"}, exit_status::OUTPUT,
       "reachback-report: no/such/folder.svg: No such file or directory\n"},
      {"unknown option", nullptr, {"--colour"}, exit_status::USAGE,
       "reachback-report: unrecognized option '--colour'\nTry 'reachback-report --help' for more information.\n"},
      {"--help with a value", nullptr, {"--help=1"}, exit_status::USAGE,
       "reachback-report: option '--help' doesn't allow an argument\nTry 'reachback-report --help' for more "
       "information.\n"},
      {"--version with a value", nullptr, {"--version=1"}, exit_status::USAGE,
       "reachback-report: option '--version' doesn't allow an argument\nTry 'reachback-report --help' for more "
       "information.\n"},
      {"-o without a name", nullptr, {"run.txt", "-o"}, exit_status::USAGE,
       "reachback-report: option requires an argument -- 'o'\nTry 'reachback-report --help' for more information.\n"},
      {"-o with an empty name", nullptr, {"run.txt", "-o", ""}, exit_status::USAGE,
       "reachback-report: invalid -o '': the file name is empty\nTry 'reachback-report --help' for more information.\n"},
      {"-o names the run itself", nullptr, {"run.txt", "-o", "run.txt"}, exit_status::OUTPUT,
       "reachback-report: run.txt: is the same file as the run it reads; refusing to overwrite it\n"},
      {"-o links to the run", [](const std::string& run) { return run; }, {"run.txt", "-o", "link.svg"}, exit_status::OUTPUT,
       "reachback-report: link.svg: is the same file as the run it reads; refusing to overwrite it\n"},
      {"two runs", nullptr, {"run.txt", "run.txt"}, exit_status::USAGE,
       "reachback-report: extra operand 'run.txt'\nTry 'reachback-report --help' for more information.\n"},
      // the line is whole however long the name
      {"a missing run of 3,000 bytes", nullptr, {LONG_NAME}, exit_status::INPUT,
       "reachback-report: " + LONG_NAME + ": No such file or directory\n"},
      {"a run's name longer than a path can be", nullptr, {TOO_LONG_NAME}, exit_status::INPUT,
       "reachback-report: " + TOO_LONG_NAME + ": File name too long\n"},
      {"a picture in a missing folder, 3,000 bytes", nullptr, {"run.txt", "-o", LONG_NAME}, exit_status::OUTPUT,
       "reachback-report: " + LONG_NAME + ": No such file or directory\n"},
  };
  const SavedRun run("cbccc");
  fs::create_symlink("run.txt", run.dir / "link.svg");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.edit ? c.edit(run.text) : run.text;
    write_file(run.dir / "run.txt", text);
    const e2e::RunResult result = run.report(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file(run.dir / "run.txt"), text);  // the run is never overwritten
  }
}

// A picture that cannot be written whole leaves the previous one as it was.
TEST(ReportErrors, PictureReplacedWholeOrNotAtAll) {
  const SavedRun run("cbccc");
  write_file(run.dir / "report.svg", "previous picture");
  e2e::RunOptions options;
  // The limit applies to table.txt too, which is why it must leave room for the table.
  options.file_size_limit = 2000;  // the table fits, the picture does not
  const e2e::RunResult result = run.report({"run.txt"}, options);
  EXPECT_EQ(result.status, exit_status::OUTPUT);
  // Past the limit the kernel also sends SIGXFSZ, which by default ends a process, so this message
  // can appear only if that signal does not kill the report.
  EXPECT_EQ(result.err, "reachback-report: report.svg: File too large\n");
  EXPECT_EQ(read_file(run.dir / "report.svg"), "previous picture");
  EXPECT_EQ(e2e::leftover_temporaries(run.dir.path()), std::vector<std::string>{});
}

// A standard input that its creator set non-blocking, written in pieces with pauses: the
// report waits for the run's bytes, as the study does for a file's, and each gives what it
// gives from a plain pipe. (The run's pause reads its key with getchar, and goes on at a
// read error as at the end of input.)
TEST(ReportInputs, NonBlockingStandardInputIsWaitedOn) {
  const SavedRun run("cbccc");
  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {"the report", REACHBACK_REPORT_EXE, {"-o", "pic.svg"}, run.text},
      {"the study", REACHBACK_STUDY_EXE, {"--tsv", "-"}, std::string(1000, 'e')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string outs[2];
    for (const bool nonblocking : {false, true}) {
      e2e::RunOptions options;
      options.program = c.program;
      options.args = c.args;
      options.stdin_mode = e2e::Stdin::Pipe;
      options.stdin_nonblocking = nonblocking;
      e2e::Process process = e2e::start_program(run.dir.path(), options);
      for (std::size_t at = 0; at < c.input.size(); at += 200) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string piece = c.input.substr(at, 200);
        ASSERT_EQ(write(process.input_fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      }
      const e2e::RunResult result = e2e::wait_program(process, run.dir.path(), options);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      outs[nonblocking] = result.out;
    }
    EXPECT_EQ(outs[1], outs[0]);
    EXPECT_NE(outs[1], "");
  }
}

// A small stack (ulimit -s 32 to 36 KiB, as the run takes it) neither crashes the report
// nor leaves the empty file that a picture through a dangling link starts as, whether the
// report completes or fails on its input.
TEST(ReportErrors, SmallStack) {
  if (REACHBACK_SANITIZED) GTEST_SKIP() << "the sanitizers' frames need a larger stack";
  const SavedRun run("cbccc");
  const struct {
    const char* name;
    const char* input;
    int status;
  } cases[] = {{"a run", "run.txt", exit_status::SUCCESS}, {"not a run", "book1", exit_status::INPUT}};
  for (const std::uint64_t kib : {32u, 33u, 34u, 35u, 36u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE("ulimit -s " + std::to_string(kib) + ", " + c.name);
      fs::remove(run.dir / "target.svg");
      fs::remove(run.dir / "link.svg");
      fs::create_symlink("target.svg", run.dir / "link.svg");
      e2e::RunOptions options;
      options.stack_limit = kib << 10;
      const e2e::RunResult result = run.report({c.input, "-o", "link.svg"}, options);
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.status, c.status) << result.err;
      EXPECT_EQ(fs::exists(run.dir / "target.svg"), c.status == exit_status::SUCCESS);
    }
  }
}

// Under any limit on its address space the report completes, or says in one line that
// memory ran out (status 3); it never aborts. Below some limit the system's loader cannot
// map the program's libraries and fails before the program runs (status 127, its own
// message): that limit lies outside the program. Just above it, where the C++ runtime's
// reserve for exceptions could not be made, a shortage is still one line.
TEST(ReportErrors, ShortageOfMemoryIsOneLine) {
  if (REACHBACK_SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
  const SavedRun run("cbccc");
  // Both outcomes must turn up in the sweep; otherwise the checks in the loop might never have
  // run.
  bool short_of_memory = false, completed = false;
  // From 4 MiB to 32 MiB. The loop has no step of its own: sweep.next() below moves it on, given
  // the result of the run.
  for (e2e::LimitSweep sweep(4u << 20, 32u << 20); sweep.more();) {
    const std::uint64_t limit = sweep.limit();
    // In KiB, the unit of ulimit -v: 4 MiB reads as 4096.
    SCOPED_TRACE("ulimit -v " + std::to_string(limit >> 10));
    e2e::RunOptions options;
    options.address_space_limit = limit;
    const e2e::RunResult result = run.report({"run.txt", "-o", "pic.svg"}, options);
    // This has to come before both `continue` statements, or the sweep would not learn of those
    // results.
    sweep.next(result);
    // An abort would show here as SIGABRT.
    ASSERT_EQ(result.signal, 0) << result.err;
    if (e2e::LimitSweep::refused_by_loader(result)) continue;
    if (result.status == 0) {
      completed = true;
      continue;
    }
    short_of_memory = true;
    EXPECT_EQ(result.status, exit_status::MEMORY);
    EXPECT_EQ(result.err.rfind("reachback-report: ", 0), 0u) << result.err;
    // The first newline is also the last character, so there is exactly one line. An empty message
    // would pass this check, as both sides would be npos, but the one above refuses it.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_NE(result.err.find("allocate memory"), std::string::npos) << result.err;
  }
  EXPECT_TRUE(short_of_memory);
  EXPECT_TRUE(completed);
}

// The labels of the <text> elements whose baseline is at height `y` in the picture.
std::vector<std::string> labels_at(const std::string& svg, double y) {
  // One decimal, the form in which the picture must write its coordinates for the marker to be
  // found.
  char coordinate[32];
  std::snprintf(coordinate, sizeof coordinate, "%.1f", y);
  std::vector<std::string> labels;
  const std::string marker = std::string("y=\"") + coordinate + "\"";
  for (std::size_t at = svg.find(marker); at != std::string::npos; at = svg.find(marker, at + 1)) {
    // The label is what stands between the end of the opening tag and the next tag:
    // y="300.0">25</text> gives "25". Labels come in the order of the picture, so a comparison
    // also catches a repeated or misplaced one.
    const std::size_t begin = svg.find('>', at) + 1;
    labels.push_back(svg.substr(begin, svg.find('<', begin) - begin));
  }
  return labels;
}

// Tiny runs: whole-number position ticks, each label once, singular and plural right,
// and flagged shares of few lines as hollow markers that are not joined.
TEST(ReportPicture, AxesAndMarkersOfTinyRuns) {
  // An input of n bytes gives n - 2 lines here: 3, 9 and 300 bytes make 1, 7 and 298. Up to 7
  // lines each has its own slice; 298 lines share 200 slices, 1.49 to a slice, which the caption
  // rounds to "about 1 line" in the singular.
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> length_ticks, position_ticks;
    const char* caption;
  } cases[] = {
      {"1 line", "abc", {"1"}, {"0", "1"}, "position in the file (1 slice of about 1 line)"},
      {"7 lines", "xabyabxab", {"1", "2", "3", "4", "5", "6", "7"}, {"0", "2", "4", "6"},
       "position in the file (7 slices of about 1 line)"},
      {"298 lines", std::string(300, '='), {"25", "50", "75", "100", "125", "150", "175", "200", "225", "250"},
       {"0", "50", "100", "150", "200", "250"}, "position in the file (200 slices of about 1 line)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SavedRun run(c.input);
    ASSERT_EQ(run.report({"run.txt"}).status, 0);
    const std::string svg = read_file(run.dir / "report.svg");
    namespace report = reachback::report;
    // The heights come from the report's own layout constants, so moving a frame does not break
    // the test.
    const double tick_drop = reachback::chart::TICK_LABEL_DROP;
    EXPECT_EQ(labels_at(svg, report::LENGTH_FRAME.bottom + tick_drop), c.length_ticks);
    EXPECT_EQ(labels_at(svg, report::POSITION_FRAME.bottom + tick_drop), c.position_ticks);
    EXPECT_NE(svg.find(c.caption), std::string::npos);
    EXPECT_NE(svg.find("<title>"), std::string::npos);
    EXPECT_NE(svg.find("<desc>"), std::string::npos);
    EXPECT_NE(svg.find("differs from the input byte"), std::string::npos);
    // every length rests on one line: hollow markers only, no joined share
    EXPECT_NE(svg.find("fill=\"#FFFFFF\" stroke=\"#D6604D\""), std::string::npos);
    // An absence proves something only while this string is spelled as the drawing code spells it,
    // so a change of colour, width or attribute order there must be made here too.
    EXPECT_EQ(svg.find("<polyline fill=\"none\" stroke=\"#D6604D\" stroke-width=\"2.0\""), std::string::npos);
  }
}

}  // namespace

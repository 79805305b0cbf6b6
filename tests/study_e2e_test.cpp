// reachback-study on real files, against what the built reachback prints for them, and
// every way a file or an argument can be wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using e2e::read_file;
using e2e::write_file;

const std::vector<std::string> TSV_COLUMNS = {
    "file",      "bytes",   "lines",          "cl_bits",      "mncl",        "mxcl",
    "mean_window", "flagged", "mean_reach", "median_reach", "p99_reach", "max_reach",
    "capped",    "reaching_window", "reaching_pct", "mean_excess", "cap"};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// The rows of a TSV output, by column name.
std::vector<std::map<std::string, std::string>> rows_of(const std::string& tsv) {
  const std::vector<std::string> lines = split(tsv, '\n');
  std::vector<std::map<std::string, std::string>> rows;
  if (lines.empty()) return rows;
  const std::vector<std::string> header = split(lines[0], '\t');
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::vector<std::string> cells = split(lines[k], '\t');
    cells.resize(header.size());
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < header.size(); ++c) row[header[c]] = cells[c];
    rows.push_back(row);
  }
  return rows;
}

e2e::RunResult study(const fs::path& dir, std::vector<std::string> args, e2e::RunOptions options = {}) {
  options.program = REACHBACK_STUDY_EXE;
  options.args = std::move(args);
  return e2e::run_program(dir, options);
}

// The summary figures and the flagged lines of the run's own output.
struct RunFigures {
  std::string cl_bits, mncl, mxcl;
  std::size_t flagged = 0;
};

RunFigures run_figures(const std::string& input) {
  e2e::TempDir dir;
  write_file(dir / "book1", input);
  const e2e::RunResult run = e2e::run_program(dir.path());
  EXPECT_EQ(run.status, 0);
  RunFigures figures;
  const std::size_t at = run.out.find("\nCL = ") + 6;
  std::istringstream summary(run.out.substr(at, run.out.find('\n', at) - at));
  std::string word;
  summary >> figures.cl_bits >> word >> word >> word >> word >> word;  // "X bits = Y bytes; mncl=A,"
  figures.mncl = word.substr(5, word.size() - 6);
  summary >> word;
  figures.mxcl = word.substr(5);
  for (std::size_t found = run.out.find(" !!!\n"); found != std::string::npos; found = run.out.find(" !!!\n", found + 1))
    ++figures.flagged;
  return figures;
}

// The study's cl_bits, mncl, mxcl and flagged are the run's, file by file.
TEST(StudyRun, AgreesWithTheRun) {
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"empty", ""},  {"three_bytes", "abc"}, {"cbccc", "cbccc"}, {"xabyabxab", "xabyabxab"},
      {"equal", std::string(300, '=')}, {"crlf", "a\r\nb\r\n\x01\x7f\xff\r\n"}};
  std::string text;
  for (unsigned k = 0; k < 20000; ++k) text += static_cast<char>("etaoin shrdlu"[(k * 7919u) % 13 % (k % 5 + 9)]);
  inputs.emplace_back("text", text);
  e2e::TempDir dir;
  std::vector<std::string> args = {"--tsv"};
  for (const auto& [name, input] : inputs) {
    write_file(dir / name, input);
    args.push_back(name);
  }
  const e2e::RunResult result = study(dir.path(), args);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto rows = rows_of(result.out);
  ASSERT_EQ(rows.size(), inputs.size());
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    SCOPED_TRACE(inputs[k].first);
    const RunFigures expected = run_figures(inputs[k].second);
    EXPECT_EQ(rows[k].at("file"), inputs[k].first);  // argument order
    EXPECT_EQ(rows[k].at("bytes"), std::to_string(inputs[k].second.size()));
    EXPECT_EQ(rows[k].at("lines"), std::to_string(inputs[k].second.size() > 2 ? inputs[k].second.size() - 2 : 0));
    EXPECT_EQ(rows[k].at("cl_bits"), expected.cl_bits);
    EXPECT_EQ(rows[k].at("mncl"), expected.mncl);
    EXPECT_EQ(rows[k].at("mxcl"), expected.mxcl);
    EXPECT_EQ(rows[k].at("flagged"), std::to_string(expected.flagged));
  }
  EXPECT_EQ(split(split(result.out, '\n')[0], '\t'), TSV_COLUMNS);
  EXPECT_EQ(rows[0].at("mean_reach"), "");  // nothing coded: no mean
}

TEST(StudyRun, Book1) {
  if (!fs::exists(REACHBACK_BOOK1)) GTEST_SKIP() << "no book1 at " << REACHBACK_BOOK1;
  e2e::TempDir dir;
  fs::copy_file(REACHBACK_BOOK1, dir / "book1");
  const e2e::RunResult result = study(dir.path(), {"--tsv", "book1"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto rows = rows_of(result.out);
  ASSERT_EQ(rows.size(), 1u);
  const std::map<std::string, std::string> expected = {
      {"cl_bits", "2165091"}, {"mncl", "1"},           {"mxcl", "21"},   {"lines", "768768"},
      {"flagged", "1320"},    {"mean_reach", "11.041"}, {"capped", "0"}, {"reaching_window", "753116"}};
  for (const auto& [column, value] : expected) EXPECT_EQ(rows[0].at(column), value) << column;
  // the same figures with one thread
  const e2e::RunResult single = study(dir.path(), {"--tsv", "--threads", "1", "book1"});
  EXPECT_EQ(single.out, result.out);
}

// A file that cannot be studied gets one line; the others are still studied; exit 1.
TEST(StudyErrors, BadFilesAmongGoodOnes) {
  e2e::TempDir dir;
  write_file(dir / "good", "cbccc");
  fs::create_directory(dir / "folder");
  write_file(dir / "huge", "");
  fs::resize_file(dir / "huge", (1ull << 32) + 10);
  write_file(dir / "secret", "abcd");
  fs::permissions(dir / "secret", fs::perms::none);
  e2e::RunOptions options;
  options.as_unprivileged_user = true;
  const e2e::RunResult result = study(dir.path(), {"--tsv", "missing", "good", "folder", "huge", "secret", "good"}, options);
  if (result.status == e2e::STATUS_CANNOT_SWITCH_USER)
    GTEST_SKIP() << "running as root, but cannot switch to uid " << e2e::UNPRIVILEGED_ID
                 << " for a permission to apply";
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "reachback-study: missing: No such file or directory\n"
            "reachback-study: folder: not a regular file\n"
            "reachback-study: huge: too large (4294967306 bytes; at most 4294967295 can be coded)\n"
            "reachback-study: secret: Permission denied\n");
  const auto rows = rows_of(result.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("file"), "good");
  EXPECT_EQ(rows[1].at("flagged"), "1");
}

TEST(StudyErrors, WrongArguments) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "reachback-study: no file to study (see --help)\n"},
      {{"--colour", "f"}, "reachback-study: unknown option --colour (see --help)\n"},
      {{"--cap", "100", "f"}, "reachback-study: --cap needs a whole number from 254 to 65535 (see --help)\n"},
      {{"--cap", "65536", "f"}, "reachback-study: --cap needs a whole number from 254 to 65535 (see --help)\n"},
      {{"--cap", "12x", "f"}, "reachback-study: --cap needs a whole number from 254 to 65535 (see --help)\n"},
      {{"--threads", "0", "f"}, "reachback-study: --threads needs a whole number from 1 to 4096 (see --help)\n"},
      {{"f", "--threads"}, "reachback-study: --threads needs a value (see --help)\n"},
      {{"-o", "", "f"}, "reachback-study: -o needs a file name (see --help)\n"},
  };
  e2e::TempDir dir;
  write_file(dir / "f", "abcd");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const e2e::RunResult result = study(dir.path(), c.args);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST(StudyErrors, OutputsThatCannotBeWritten) {
  e2e::TempDir dir;
  write_file(dir / "f", "cbccc");
  {
    SCOPED_TRACE("standard output full");
    e2e::RunOptions options;
    options.stdout_path = "/dev/full";
    const e2e::RunResult result = study(dir.path(), {"f"}, options);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "reachback-study: standard output: No space left on device\n");
  }
  {
    SCOPED_TRACE("picture in a missing folder");
    const e2e::RunResult result = study(dir.path(), {"-o", "no/such/study.svg", "f"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "reachback-study: no/such/study.svg: No such file or directory\n");
  }
  {
    SCOPED_TRACE("picture over an input");
    const e2e::RunResult result = study(dir.path(), {"-o", "f", "f"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "reachback-study: f: is the same file as f; refusing to overwrite it\n");
    EXPECT_EQ(read_file(dir / "f"), "cbccc");
  }
}

// The table is the TSV's rows, aligned; the picture is written whole.
TEST(StudyOutput, TableAndPicture) {
  e2e::TempDir dir;
  write_file(dir / "cbccc", "cbccc");
  write_file(dir / "empty", "");
  const e2e::RunResult result = study(dir.path(), {"cbccc", "empty", "-o", "study.svg"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = split(result.out, '\n');
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("file   ", 0), 0u);
  EXPECT_NE(lines[0].find("mean reach"), std::string::npos);
  EXPECT_EQ(lines[1].rfind("cbccc  ", 0), 0u);
  EXPECT_NE(lines[2].find(" -  "), std::string::npos);  // no mean for an empty file
  EXPECT_EQ(lines[1].size(), lines[0].size());
  const std::string svg = read_file(dir / "study.svg");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<title>"), std::string::npos);
  EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
  EXPECT_EQ(e2e::leftover_temporaries(dir.path()), std::vector<std::string>{});
}

// At a terminal, work of more than a second shows a bar on stderr, which is cleared
// again (elsewhere stderr stays empty: every other test checks that).
TEST(StudyOutput, ProgressBarAtATerminal) {
  e2e::TempDir dir;
  // some seconds on one thread: about 2 billion steps, a tenth of that under the
  // sanitizers, which are ten times slower
  write_file(dir / "equal", std::string(REACHBACK_SANITIZED ? 40000 : 200000, 'a'));
  e2e::RunOptions options;
  options.stderr_terminal = true;
  options.timeout_seconds = 300;
  const e2e::RunResult at_terminal = study(dir.path(), {"--threads", "1", "--cap", "10000", "equal"}, options);
  EXPECT_EQ(at_terminal.status, 0);
  EXPECT_NE(at_terminal.err.find("reachback-study: equal ["), std::string::npos) << at_terminal.err;
  EXPECT_NE(at_terminal.err.find("%"), std::string::npos);
  EXPECT_EQ(at_terminal.err.back(), '\r');  // the bar is wiped at the end
  EXPECT_NE(at_terminal.out.find("equal "), std::string::npos);
}

}  // namespace

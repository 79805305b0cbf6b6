// reachback-study on real files, against what the built reachback prints for them, and
// against its own tables: every way of naming files, of splitting a corpus and of being
// wrong must give the rows and lines that one plain run gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using e2e::read_file;
using e2e::write_file;

const std::vector<std::string> FILE_COLUMNS = {
    "file",        "bytes",   "lines",      "cl_bits",      "mncl",      "mxcl",
    "mean_window", "flagged", "mean_reach", "median_reach", "p99_reach", "max_reach",
    "capped",      "reaching_window", "reaching_pct", "mean_excess", "cap"};
const std::vector<std::string> LENGTH_COLUMNS = {"file",       "window_length", "lines",        "flagged",  "mean_reach",
                                                 "p10_reach", "median_reach",  "p90_reach", "max_reach"};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

using Row = std::map<std::string, std::string>;

// The rows of a TSV output, by column name; `header` gets its header line.
std::vector<Row> rows_of(const std::string& tsv, std::vector<std::string>* header = nullptr) {
  const std::vector<std::string> lines = split(tsv, '\n');
  std::vector<Row> rows;
  if (lines.empty()) return rows;
  const std::vector<std::string> names = split(lines[0], '\t');
  if (header != nullptr) *header = names;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::vector<std::string> cells = split(lines[k], '\t');
    EXPECT_EQ(cells.size(), names.size()) << "row " << k << ": " << lines[k];
    cells.resize(names.size());
    Row row;
    for (std::size_t c = 0; c < names.size(); ++c) row[names[c]] = cells[c];
    rows.push_back(row);
  }
  return rows;
}

// A field of the tables back to the name it escapes.
std::string unescaped(const std::string& field) {
  std::string name;
  for (std::size_t k = 0; k < field.size(); ++k) {
    if (field[k] != '\\' || k + 1 == field.size()) {
      name += field[k];
      continue;
    }
    const char next = field[++k];
    name += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return name;
}

e2e::RunResult study(const fs::path& dir, std::vector<std::string> args, e2e::RunOptions options = {}) {
  options.program = REACHBACK_STUDY_EXE;
  options.args = std::move(args);
  return e2e::run_program(dir, options);
}

// Text-like bytes of a given size: words of a few letters, varied by `seed`.
std::string text_of(std::size_t size, unsigned seed) {
  std::string text;
  for (unsigned k = 0; text.size() < size; ++k) text += static_cast<char>("etaoin shrdlu\n"[(k * 7919u + seed * 31u) % 14 % (k % 5 + 10)]);
  text.resize(size);
  return text;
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

// The per-length rows of each file add up to its row in the per-file table.
void expect_lengths_add_up(const std::vector<Row>& files, const std::vector<Row>& lengths) {
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> sums;  // lines, flagged
  for (const Row& row : lengths) {
    sums[row.at("file")].first += std::stoull(row.at("lines"));
    sums[row.at("file")].second += std::stoull(row.at("flagged"));
  }
  for (const Row& row : files) {
    SCOPED_TRACE(row.at("file"));
    const auto& [lines, flagged] = sums[row.at("file")];
    EXPECT_EQ(std::to_string(lines), row.at("lines"));
    EXPECT_EQ(std::to_string(flagged), row.at("flagged"));
  }
}

// The study's cl_bits, mncl, mxcl and flagged are the run's, file by file; the lengths
// table adds up to the files table.
TEST(StudyRun, AgreesWithTheRun) {
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"empty", ""},  {"three_bytes", "abc"}, {"cbccc", "cbccc"}, {"xabyabxab", "xabyabxab"},
      {"equal", std::string(300, '=')}, {"crlf", "a\r\nb\r\n\x01\x7f\xff\r\n"}, {"text", text_of(20000, 0)}};
  e2e::TempDir dir;
  std::vector<std::string> args = {"--tsv", "--lengths", "lengths.tsv"};
  for (const auto& [name, input] : inputs) {
    write_file(dir / name, input);
    args.push_back(name);
  }
  const e2e::RunResult result = study(dir.path(), args);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::vector<std::string> header, length_header;
  const auto rows = rows_of(result.out, &header);
  EXPECT_EQ(header, FILE_COLUMNS);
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
  // nothing coded: no mean, never an empty field
  for (const char* column : {"mean_window", "mean_reach", "median_reach", "reaching_pct", "mean_excess"})
    EXPECT_EQ(rows[0].at(column), "NA") << column;
  const auto lengths = rows_of(read_file(dir / "lengths.tsv"), &length_header);
  EXPECT_EQ(length_header, LENGTH_COLUMNS);
  expect_lengths_add_up(rows, lengths);
}

TEST(StudyRun, Book1) {
  if (!fs::exists(REACHBACK_BOOK1)) GTEST_SKIP() << "no book1 at " << REACHBACK_BOOK1;
  e2e::TempDir dir;
  fs::copy_file(REACHBACK_BOOK1, dir / "book1");
  const e2e::RunResult result = study(dir.path(), {"--tsv", "--lengths=lengths.tsv", "--positions=at", "book1"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto rows = rows_of(result.out);
  ASSERT_EQ(rows.size(), 1u);
  const std::map<std::string, std::string> expected = {
      {"cl_bits", "2165091"}, {"mncl", "1"},           {"mxcl", "21"},   {"lines", "768768"},
      {"flagged", "1320"},    {"mean_reach", "11.041"}, {"capped", "0"}, {"reaching_window", "753116"}};
  for (const auto& [column, value] : expected) EXPECT_EQ(rows[0].at(column), value) << column;
  expect_lengths_add_up(rows, rows_of(read_file(dir / "lengths.tsv")));

  // one row per coded position, whose mean reach is the table's
  const std::string positions = read_file(dir / "at" / "book1.tsv");
  std::istringstream in(positions);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "window_length\treach");
  std::uint64_t count = 0, reach_sum = 0;
  for (unsigned length, reach; in >> length >> reach;) {
    ++count;
    reach_sum += reach;
  }
  EXPECT_EQ(count, 768768u);
  EXPECT_EQ((reach_sum * 1000 * 2 + count) / (2 * count), 11041u);  // 11.041, the half rounded up

  // the same tables with one thread
  const e2e::RunResult single =
      study(dir.path(), {"--tsv", "--threads", "1", "--lengths", "single.tsv", "--positions", "single", "book1"});
  EXPECT_EQ(single.out, result.out);
  EXPECT_EQ(read_file(dir / "single.tsv"), read_file(dir / "lengths.tsv"));
  EXPECT_EQ(read_file(dir / "single" / "book1.tsv"), positions);
}

// Every way of naming the files and the options gives the rows of the plain form.
TEST(StudyInputs, FormsOfNamingFiles) {
  e2e::TempDir dir;
  write_file(dir / "a", text_of(3000, 1));
  write_file(dir / "b b", text_of(500, 2));
  write_file(dir / "-o", "cbccc");
  write_file(dir / "list", std::string("a\0b b\0", 6));
  write_file(dir / "list.nl", std::string("a\0b b", 5));  // no NUL after the last name
  const e2e::RunResult plain = study(dir.path(), {"--tsv", "--threads", "1", "a", "b b"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // the plain rows, with the first file named "-"
  const std::size_t first_row = plain.out.find('\n') + 1;
  const std::string from_stdin = plain.out.substr(0, first_row) + "-" + plain.out.substr(first_row + 1);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_file;  // empty: /dev/null
    std::vector<std::string> env;
    const std::string& out;
  } cases[] = {
      {"list of names", {"--tsv", "--files0-from=list"}, "", {}, plain.out},
      {"list without a final NUL", {"--tsv", "--files0-from", "list.nl"}, "", {}, plain.out},
      {"list on standard input", {"--tsv", "--files0-from=-"}, "list", {}, plain.out},
      {"threads from OMP_NUM_THREADS", {"--tsv", "a", "b b"}, "", {"OMP_NUM_THREADS=3"}, plain.out},
      {"threads joined", {"--tsv", "--threads=7", "a", "b b"}, "", {}, plain.out},
      {"cap joined and apart", {"--tsv", "--cap=8192", "a", "--cap", "8192", "b b"}, "", {}, plain.out},
      {"standard input as a file", {"--tsv", "-", "b b"}, "a", {}, from_stdin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::RunOptions options;
    if (!c.stdin_file.empty()) {
      options.stdin_mode = e2e::Stdin::File;
      options.stdin_path = (dir / c.stdin_file).string();
    }
    options.env = c.env;
    const e2e::RunResult result = study(dir.path(), c.args, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.out);
  }
  // after --, a name that looks like an option is a file
  const auto rows = rows_of(study(dir.path(), {"--tsv", "--", "-o"}).out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("file"), "-o");
  EXPECT_EQ(rows[0].at("flagged"), "1");

  const e2e::RunResult version = study(dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("reachback-study ", 0), 0u) << version.out;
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
  write_file(dir / "list", std::string("good\0\0secret\0", 13));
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

  // a list's empty name is that entry's failure, as in du and wc
  const e2e::RunResult listed = study(dir.path(), {"--tsv", "--files0-from=list"}, options);
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.err,
            "reachback-study: : invalid zero-length file name\n"
            "reachback-study: secret: Permission denied\n");
  EXPECT_EQ(rows_of(listed.out).size(), 1u);
}

TEST(StudyErrors, WrongArguments) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "reachback-study: no file to study (see --help)\n"},
      {{"--colour", "f"}, "reachback-study: unknown option --colour (see --help)\n"},
      {{"--cap", "100", "f"}, "reachback-study: --cap needs a whole number from 254 to 65535 (see --help)\n"},
      {{"--cap=65536", "f"}, "reachback-study: --cap needs a whole number from 254 to 65535 (see --help)\n"},
      {{"--cap", "12x", "f"}, "reachback-study: --cap needs a whole number from 254 to 65535 (see --help)\n"},
      {{"--threads", "0", "f"}, "reachback-study: --threads needs a whole number from 1 to 4096 (see --help)\n"},
      {{"f", "--threads"}, "reachback-study: --threads needs a value (see --help)\n"},
      {{"-o", "", "f"}, "reachback-study: -o needs a file name (see --help)\n"},
      {{"--files0-from=list", "f"}, "reachback-study: file operands cannot be combined with --files0-from (see --help)\n"},
      {{"--draw", "f"}, "reachback-study: --draw needs the two tables: FILES.tsv LENGTHS.tsv (see --help)\n"},
      {{"--highlight=a", "--highlight=b", "--highlight=c", "--highlight=d", "--highlight=e", "f"},
       "reachback-study: --highlight names at most 4 files (see --help)\n"},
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
  std::string long_name, encoded;  // 120 bytes, 720 once percent-encoded
  for (int k = 0; k < 60; ++k) long_name += "\xc3\xa9", encoded += "%C3%A9";
  write_file(dir / long_name, "cbccc");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string stdout_path;
    std::string err;
    std::size_t rows;  // of the table on standard output, written all the same
  } cases[] = {
      {"standard output full", {"f"}, "/dev/full", "reachback-study: standard output: No space left on device\n", 0},
      {"picture in a missing folder", {"-o", "no/such/study.svg", "f"}, "",
       "reachback-study: no/such/study.svg: No such file or directory\n", 0},
      {"picture over an input", {"-o", "f", "f"}, "",
       "reachback-study: f: is the same file as f; refusing to overwrite it\n", 0},
      {"lengths over the picture", {"-o", "s.svg", "--lengths", "s.svg", "f"}, "",
       "reachback-study: s.svg: is the same file as s.svg; refusing to overwrite it\n", 0},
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
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.err);
    if (c.stdout_path.empty()) {
      EXPECT_EQ(rows_of(result.out).size(), c.rows);
    }
    EXPECT_EQ(read_file(dir / "f"), "cbccc");
    EXPECT_EQ(e2e::leftover_temporaries(dir.path()), std::vector<std::string>{});
  }
}

// --draw takes only tables as the study writes them: a damaged one is one line naming
// its line, exit 1, and no picture.
TEST(StudyErrors, DamagedTablesDrawNothing) {
  e2e::TempDir dir;
  write_file(dir / "f", text_of(2000, 5));
  const e2e::RunResult saved = study(dir.path(), {"--tsv", "--lengths", "lengths.tsv", "f"});
  ASSERT_EQ(saved.status, 0);
  write_file(dir / "files.tsv", saved.out);
  std::string lengths = read_file(dir / "lengths.tsv");
  write_file(dir / "long.tsv", lengths.replace(lengths.find("\nf\t1\t") + 3, 1, "4000000000"));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--draw", "missing.tsv", "lengths.tsv"}, "reachback-study: missing.tsv: No such file or directory\n"},
      {{"--draw", "lengths.tsv", "lengths.tsv"},
       "reachback-study: lengths.tsv:1: expected the header line '" + saved.out.substr(0, saved.out.find('\n')) +
           "'\n"},
      {{"--draw", "files.tsv", "long.tsv"},
       "reachback-study: long.tsv:2: column window_length: expected a whole number from 1 to 255, found "
       "'4000000000'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const e2e::RunResult result = study(dir.path(), c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(fs::exists(dir / "study.svg"));
  }
}

// A shortage of memory is a failure line, never an abort: with less room the team is
// smaller, a file that does not fit is that file's line, and with no room at all the
// study gives one line.
TEST(StudyErrors, ShortageOfMemory) {
  if (REACHBACK_SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
  e2e::TempDir dir;
  write_file(dir / "small", text_of(20000, 3));
  write_file(dir / "big", text_of(16u << 20, 4));  // 16 MiB: more than 100 MB of buffers
  const struct {
    std::uint64_t limit;
    int status;
    std::vector<std::string> rows;
    std::string err;
  } cases[] = {
      {600u << 20, 0, {"small", "big", "small"}, ""},
      {100u << 20, 3, {"small", "small"}, "reachback-study: big: cannot allocate memory to study it\n"},
      {12u << 20, 3, {},
       "reachback-study: small: cannot allocate memory to study it\nreachback-study: big: cannot allocate memory to "
       "study it\nreachback-study: small: cannot allocate memory to study it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit >> 20);
    e2e::RunOptions options;
    options.address_space_limit = c.limit;
    const e2e::RunResult result = study(dir.path(), {"--tsv", "--threads", "15", "small", "big", "small"}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    std::vector<std::string> files;
    for (const Row& row : rows_of(result.out)) files.push_back(row.at("file"));
    EXPECT_EQ(files, c.rows);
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
  std::istringstream head(lines[0]);
  std::vector<std::string> words{std::istream_iterator<std::string>(head), std::istream_iterator<std::string>()};
  EXPECT_EQ(words, FILE_COLUMNS);
  EXPECT_EQ(lines[1].rfind("cbccc  ", 0), 0u);
  EXPECT_NE(lines[2].find(" NA  "), std::string::npos);  // no mean for an empty file
  EXPECT_EQ(lines[1].size(), lines[0].size());
  const std::string svg = read_file(dir / "study.svg");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<title>"), std::string::npos);
  EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
  EXPECT_EQ(e2e::leftover_temporaries(dir.path()), std::vector<std::string>{});
}

// Many files with odd names: one row each in every table, one positions file each, found
// from the name alone, and a picture that is written (each name in full is checked by
// the renderer's test).
TEST(StudyOutput, ManyFilesWithOddNames) {
  e2e::TempDir dir;
  std::vector<std::string> names = {"tab\there", "line\nend", "back\\slash", "cr\rhere", "bell\x01", "not utf-8 \xff",
                                    "cut \xc3", "\xc3\xa9t\xc3\xa9 " + std::string(60, 'x'), "a b", "per%cent"};
  for (unsigned k = 0; names.size() < 45; ++k) names.push_back("slice-" + std::to_string(k));
  std::vector<std::string> args = {"--tsv", "-o", "study.svg", "--lengths", "lengths.tsv", "--positions", "at", "--"};
  for (std::size_t k = 0; k < names.size(); ++k) {
    write_file(dir / names[k], text_of(200 + 40 * k, static_cast<unsigned>(k)));
    args.push_back(names[k]);
  }
  const e2e::RunResult result = study(dir.path(), args);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto rows = rows_of(result.out);
  ASSERT_EQ(rows.size(), names.size());
  for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(unescaped(rows[k].at("file")), names[k]);
  const auto lengths = rows_of(read_file(dir / "lengths.tsv"));
  expect_lengths_add_up(rows, lengths);
  const std::map<std::string, std::string> encoded = {
      {"tab\there", "tab%09here"},     {"line\nend", "line%0Aend"}, {"back\\slash", "back%5Cslash"},
      {"not utf-8 \xff", "not%20utf-8%20%FF"}, {"per%cent", "per%25cent"}, {"slice-0", "slice-0"}};
  for (const auto& [name, file] : encoded) {
    SCOPED_TRACE(file);
    const std::size_t k = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    const std::string positions = read_file(dir / "at" / (file + ".tsv"));
    // the header, then one line per coded position
    EXPECT_EQ(std::to_string(std::count(positions.begin(), positions.end(), '\n') - 1), rows[k].at("lines"));
  }
  EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(dir / "at"), fs::directory_iterator())),
            names.size());
  const std::string svg = read_file(dir / "study.svg");
  EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
  for (const char c : svg) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << "a control byte";
}

// A corpus split over GNU parallel in 4 shards, merged as the README merges them, gives
// the tables of one run, and the picture drawn from them is that run's, byte for byte.
TEST(StudyShards, GnuParallelMergesToOneRun) {
  if (std::system("parallel --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
  e2e::TempDir dir;
  std::string list;
  std::vector<std::string> args = {"--tsv", "--lengths", "all.lengths", "-o", "all.svg", "--"};
  for (unsigned k = 0; k < 22; ++k) {
    const std::string name = "corpus/file " + std::to_string(k);
    fs::create_directories(dir / "corpus");
    write_file(dir / name, k % 7 == 3 ? std::string(300 + k, 'a') : text_of(1000 + 900 * k, k));
    list += name + '\0';
    args.push_back(name);
  }
  write_file(dir / "corpus.list", list);
  const e2e::RunResult one = study(dir.path(), args);
  ASSERT_EQ(one.status, 0) << one.err;

  fs::create_directory(dir / "home");
  e2e::RunOptions options;
  options.program = "/bin/sh";
  options.args = {"-c",
                  "parallel --will-cite -0 -a corpus.list -n 6 -j 4 "
                  "'\"$STUDY\" --threads 1 --tsv --lengths shard-{#}.lengths -- {} > shard-{#}.files' && "
                  "n=$(ls shard-*.files | wc -l) && "
                  "awk 'FNR>1||NR==1' $(seq -f 'shard-%g.files' \"$n\") > files.tsv && "
                  "awk 'FNR>1||NR==1' $(seq -f 'shard-%g.lengths' \"$n\") > lengths.tsv && "
                  "\"$STUDY\" --draw files.tsv lengths.tsv -o study.svg && echo \"$n\""};
  options.env = {std::string("STUDY=") + REACHBACK_STUDY_EXE, "HOME=" + (dir / "home").string(),
                 "TMPDIR=" + (dir / "home").string()};
  options.timeout_seconds = 120;
  const e2e::RunResult shards = e2e::run_program(dir.path(), options);
  ASSERT_EQ(shards.status, 0) << shards.err;
  EXPECT_EQ(shards.out, "4\n");
  EXPECT_EQ(read_file(dir / "files.tsv"), one.out);
  EXPECT_EQ(read_file(dir / "lengths.tsv"), read_file(dir / "all.lengths"));
  EXPECT_EQ(read_file(dir / "study.svg"), read_file(dir / "all.svg"));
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
  EXPECT_NE(at_terminal.err.find("reachback-study: 0/1 files, "), std::string::npos) << at_terminal.err;
  EXPECT_NE(at_terminal.err.find(" MB, about "), std::string::npos);
  EXPECT_NE(at_terminal.err.find(" s left ["), std::string::npos);
  EXPECT_EQ(at_terminal.err.back(), '\r');  // the bar is wiped at the end
  EXPECT_NE(at_terminal.out.find("equal "), std::string::npos);
}

}  // namespace

// reachback-study on real files, against what the built reachback prints for them, and
// against its own tables: every way of naming files and of being wrong must give the rows
// and lines that one plain run gives, a row for every file given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files/status.h"
#include "study/tables/columns.h"
#include "support/process.h"
#include "support/study_runs.h"
#include "version.h"

namespace {

namespace fs = std::filesystem;
namespace exit_status = reachback::exit_status;
using e2e::read_file;
using e2e::Row;
using e2e::rows_of;
using e2e::study;
using e2e::text_of;
using e2e::write_file;

template <class Columns>
std::vector<std::string> names_of(const Columns& columns) {
  std::vector<std::string> names;
  for (const auto& column : columns) names.emplace_back(column.name);
  return names;
}
const std::vector<std::string> FILE_COLUMNS = names_of(reachback::study::FILE_COLUMNS);
const std::vector<std::string> LENGTH_COLUMNS = names_of(reachback::study::LENGTH_COLUMNS);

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

// The per-length rows of each file and pair add up to its row in the per-file table.
void expect_lengths_add_up(const std::vector<Row>& files, const std::vector<Row>& lengths) {
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> sums;  // lines, flagged
  auto key = [](const Row& row) { return row.at("file") + "/" + row.at("order") + "/" + row.at("state_bits"); };
  for (const Row& row : lengths) {
    sums[key(row)].first += std::stoull(row.at("lines"));
    sums[key(row)].second += std::stoull(row.at("flagged"));
  }
  for (const Row& row : files) {
    if (row.at("status") != "ok") continue;
    SCOPED_TRACE(key(row));
    const auto& [lines, flagged] = sums[key(row)];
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
    EXPECT_EQ(rows[k].at("state_bits"), "32");
    EXPECT_EQ(rows[k].at("order"), "2");
    EXPECT_EQ(rows[k].at("status"), "ok");
    EXPECT_EQ(rows[k].at("bytes"), std::to_string(inputs[k].second.size()));
    EXPECT_EQ(rows[k].at("lines"), std::to_string(inputs[k].second.size() > 2 ? inputs[k].second.size() - 2 : 0));
    EXPECT_EQ(rows[k].at("cl_bits"), expected.cl_bits);
    EXPECT_EQ(rows[k].at("mncl"), expected.mncl);
    EXPECT_EQ(rows[k].at("mxcl"), expected.mxcl);
    EXPECT_EQ(rows[k].at("flagged"), std::to_string(expected.flagged));
  }
  // nothing coded: no mean, percentile or share, never an empty field
  for (const auto& column : reachback::study::FILE_COLUMNS)
    EXPECT_EQ(rows[0].at(std::string(column.name)) == "NA", column.present == reachback::study::Present::coded)
        << column.name;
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
  EXPECT_EQ(rows[0].at("mean_reach_bits"), "30.023");
  expect_lengths_add_up(rows, rows_of(read_file(dir / "lengths.tsv")));

  // one row per coded position, whose mean reach is the table's
  const std::string positions = read_file(dir / "at" / "book1.tsv");
  std::istringstream in(positions);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "state_bits\torder\twindow_length\treach\treach_cost_units");
  std::uint64_t count = 0, reach_sum = 0;
  for (std::string state_bits, order, length, reach, cost; in >> state_bits >> order >> length >> reach >> cost;) {
    ++count;
    reach_sum += std::stoul(reach);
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

// The figures of book1 for a sweep of orders and state widths, narrow ones among them:
// those that the manual gives.
TEST(StudyRun, Book1Sweep) {
  if (!fs::exists(REACHBACK_BOOK1)) GTEST_SKIP() << "no book1 at " << REACHBACK_BOOK1;
  e2e::TempDir dir;
  fs::copy_file(REACHBACK_BOOK1, dir / "book1");
  const e2e::RunResult result =
      study(dir.path(), {"--tsv", "--order=3,0,2", "--state-bits=64,32,48,9,12,16,24", "book1"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto rows = rows_of(result.out);
  std::map<std::string, Row> by_pair;
  std::vector<std::string> pairs;
  for (const Row& row : rows) {
    pairs.push_back(row.at("order") + "/" + row.at("state_bits"));
    by_pair[pairs.back()] = row;
  }
  std::vector<std::string> expected;
  for (const char* order : {"0", "2", "3"})
    for (const char* bits : {"9", "12", "16", "24", "32", "48", "64"}) expected.push_back(std::string(order) + "/" + bits);
  EXPECT_EQ(pairs, expected);
  const struct {
    const char* pair;
    const char* column;
    const char* value;
  } figures[] = {
      {"0/48", "cl_bits", "3482918"},  {"0/48", "mean_reach", "10.214"},    {"2/32", "flagged", "1320"},
      {"2/32", "mean_reach", "11.041"}, {"2/64", "mean_reach", "22.423"},   {"2/64", "mean_reach_bits", "62.050"},
      {"3/32", "flagged", "7776"},
      // below 32 bits, on a model of as many bits
      {"2/9", "cl_bits", "2180048"},    {"2/9", "mean_reach", "2.896"},     {"2/9", "mean_reach_bits", "7.327"},
      {"2/9", "flagged", "125"},        {"2/12", "cl_bits", "2165611"},     {"2/12", "mean_reach", "3.967"},
      {"2/12", "mean_reach_bits", "10.121"}, {"2/12", "flagged", "569"},   {"2/16", "cl_bits", "2164896"},
      {"2/16", "mean_reach", "5.373"},  {"2/16", "mean_reach_bits", "14.033"}, {"2/16", "flagged", "1013"},
      {"2/24", "cl_bits", "2165090"},   {"2/24", "mean_reach", "8.198"},    {"2/24", "mean_reach_bits", "22.013"},
      {"2/24", "flagged", "1255"},      {"2/32", "cl_bits", "2165091"},     {"2/32", "mean_reach_bits", "30.023"},
      {"0/12", "cl_bits", "3486546"},   {"0/12", "mean_reach", "2.239"},    {"3/16", "flagged", "7595"},
      {"3/16", "mean_reach_bits", "14.193"},
  };
  for (const auto& f : figures) EXPECT_EQ(by_pair[f.pair][f.column], f.value) << f.pair << " " << f.column;
}

// Files whose states reach far back, over a sweep of pairs: every table is the same,
// byte for byte, on 1, 2 and 3 threads and on all the CPUs (no --threads).
TEST(StudyRun, LongReachesOnAnyThreads) {
  e2e::TempDir dir;
  write_file(dir / "equal", std::string(12000, '='));
  std::string periodic;
  for (int k = 0; k < 12000; ++k) periodic += "abcdefg"[k % 7];
  write_file(dir / "periodic", periodic);
  write_file(dir / "text", text_of(6000, 3) + std::string(6000, ' ') + text_of(3000, 4));
  auto tables = [&](const std::string& threads) {
    std::vector<std::string> args = {"--tsv", "--cap=300", "--order=0,2,3", "--state-bits=32,64", "--lengths=l.tsv",
                                     "--histogram=h.tsv", "--histogram-bits=b.tsv", "equal", "periodic", "text"};
    if (!threads.empty()) args.insert(args.begin(), "--threads=" + threads);
    const e2e::RunResult result = study(dir.path(), args);
    EXPECT_EQ(result.status, 0) << result.err;
    return std::vector<std::string>{result.out, read_file(dir / "l.tsv"), read_file(dir / "h.tsv"),
                                    read_file(dir / "b.tsv")};
  };
  const std::vector<std::string> one = tables("1");
  ASSERT_EQ(rows_of(one[0]).size(), 18u);
  for (const char* threads : {"2", "3", ""}) EXPECT_EQ(tables(threads), one) << "threads: " << threads;
}

// Every way of naming the files and the options gives the rows of the plain form.
TEST(StudyInputs, FormsOfNamingFiles) {
  e2e::TempDir dir;
  write_file(dir / "a", text_of(3000, 1));
  write_file(dir / "b b", text_of(500, 2));
  write_file(dir / "-o", "cbccc");
  write_file(dir / "list", std::string("a\0b b\0", 6));
  write_file(dir / "list.nl", std::string("a\0b b", 5));  // no NUL after the last name
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const e2e::RunResult plain = study(dir.path(), {"--tsv", "--threads", "1", "a", "b b"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // the plain rows, with the first file named otherwise
  const std::size_t first_row = plain.out.find('\n') + 1;
  auto first_named = [&](const std::string& name) {
    return plain.out.substr(0, first_row) + name + plain.out.substr(first_row + 1);
  };
  const std::string from_stdin = first_named("-"), from_fifo = first_named("fifo");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_file;  // empty: /dev/null
    std::vector<std::string> env;
    std::string out;
  } cases[] = {
      {"list of names", {"--tsv", "--files0-from=list"}, "", {}, plain.out},
      {"list without a final NUL", {"--tsv", "--files0-from", "list.nl"}, "", {}, plain.out},
      {"list on standard input", {"--tsv", "--files0-from=-"}, "list", {}, plain.out},
      {"list through a pipe", {"-c", "cat list | \"$STUDY\" --tsv --files0-from=/dev/stdin"}, "", {}, plain.out},
      {"a file through a pipe", {"-c", "\"$STUDY\" --tsv - 'b b' < a"}, "", {}, from_stdin},
      {"a file from a FIFO", {"-c", "cat a > fifo & \"$STUDY\" --tsv fifo 'b b'"}, "", {}, from_fifo},
      {"threads from OMP_NUM_THREADS", {"--tsv", "a", "b b"}, "", {"OMP_NUM_THREADS=3"}, plain.out},
      {"threads joined", {"--tsv", "--threads=7", "a", "b b"}, "", {}, plain.out},
      {"cap joined and apart", {"--tsv", "--cap=8192", "a", "--cap", "8192", "b b"}, "", {}, plain.out},
      {"the default pair named", {"--tsv", "--order=2", "--state-bits", "32", "a", "b b"}, "", {}, plain.out},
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
    options.env.push_back(std::string("STUDY=") + REACHBACK_STUDY_EXE);
    if (c.args.front() == "-c") options.program = "/bin/sh";
    options.args = c.args;
    const e2e::RunResult result =
        c.args.front() == "-c" ? e2e::run_program(dir.path(), options) : study(dir.path(), c.args, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.out);
  }
  // after --, a name that looks like an option is a file
  const auto rows = rows_of(study(dir.path(), {"--tsv", "--", "-o"}).out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("file"), "-o");
  EXPECT_EQ(rows[0].at("flagged"), "1");
  // an empty list studies nothing: a header alone, and a line that says so
  write_file(dir / "none", "");
  const e2e::RunResult none = study(dir.path(), {"--tsv", "--files0-from=none"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, plain.out.substr(0, first_row));
  EXPECT_EQ(none.err, "reachback-study: none: names no files: the tables hold only their header lines\n");

  const e2e::RunResult version = study(dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("reachback-study ") + reachback::VERSION + "\n");
  const e2e::RunResult help = study(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_LE(std::count(help.out.begin(), help.out.end(), '\n'), 30);
  EXPECT_NE(help.out.find("man reachback-study"), std::string::npos);
  EXPECT_NE(help.out.find("each 9 to 64"), std::string::npos);
  EXPECT_NE(help.out.find("hold 256 symbols"), std::string::npos);
}

// OMP_NUM_THREADS where --threads is not given: a whole number from 1 to 4096, or a list
// whose first it is, is taken; anything else is said once on standard error and the
// study goes on with the CPUs it may run on, its rows the same.
TEST(StudyInputs, ThreadsSetting) {
  e2e::TempDir dir;
  write_file(dir / "a", text_of(3000, 1));
  write_file(dir / "b", text_of(500, 2));
  const e2e::RunResult plain = study(dir.path(), {"--tsv", "--threads=1", "a", "b"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  auto ignored = [](const std::string& shown) {
    return "reachback-study: warning: OMP_NUM_THREADS " + shown +
           " ignored: a whole number from 1 to 4096 is needed\n";
  };
  const struct {
    std::string setting;
    std::vector<std::string> options;
    std::string err;
  } cases[] = {
      {"3", {}, ""},
      {"16", {}, ""},
      {"3,2", {}, ""},
      {"", {}, ""},
      {"0", {}, ignored("'0'")},
      {"4097", {}, ignored("'4097'")},
      {"99999999999999999999", {}, ignored("'99999999999999999999'")},
      {"-2", {}, ignored("'-2'")},
      {" 3", {}, ignored("' 3'")},
      {"3abc", {}, ignored("'3abc'")},
      {"many", {}, ignored("'many'")},
      {"many\n", {}, ignored("'many\\n'")},
      {"many", {"--threads=2"}, ""},  // not read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("OMP_NUM_THREADS='" + c.setting + "'");
    e2e::RunOptions options;
    options.env = {"OMP_NUM_THREADS=" + c.setting};
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--tsv", "a", "b"});
    const e2e::RunResult result = study(dir.path(), args, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, plain.out);
  }
}

// The aligned table: the TSV's columns, padded by display width; the picture whole.
TEST(StudyOutput, TableAndPicture) {
  e2e::TempDir dir;
  write_file(dir / "cbccc", "cbccc");
  write_file(dir / "empty", "");
  write_file(dir / "\xe6\x97\xa5\xe6\x9c\xac", "xabyabxab");
  const e2e::RunResult result = study(dir.path(), {"cbccc", "empty", "\xe6\x97\xa5\xe6\x9c\xac", "gone", "-o", "study.svg"});
  ASSERT_EQ(result.status, exit_status::INPUT) << result.err;
  EXPECT_EQ(result.err, "reachback-study: gone: No such file or directory\n");
  const std::vector<std::string> lines = e2e::split(result.out, '\n');
  ASSERT_EQ(lines.size(), 5u);
  std::istringstream head(lines[0]);
  std::vector<std::string> words{std::istream_iterator<std::string>(head), std::istream_iterator<std::string>()};
  EXPECT_EQ(words, FILE_COLUMNS);
  EXPECT_EQ(lines[1].rfind("cbccc  ", 0), 0u);
  EXPECT_NE(lines[2].find(" NA  "), std::string::npos);  // no mean for an empty file
  // every row as wide as the header but for the status, the wide name counted as 4 columns
  const std::size_t before_status = lines[0].size() - std::string("status").size();
  EXPECT_EQ(lines[1].size(), before_status + 2);
  EXPECT_EQ(lines[3].size() - 2, before_status + 2);  // 6 bytes, 4 columns
  EXPECT_EQ(lines[4].substr(before_status), "No such file or directory");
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
                                    "cut \xc3", "\xc3\xa9t\xc3\xa9 " + std::string(60, 'x'), "a b", "per%cent",
                                    "\"quoted\"", "it's", "NA", "nan", "null", "#hash"};
  for (unsigned k = 0; names.size() < 45; ++k) names.push_back("slice-" + std::to_string(k));
  std::vector<std::string> args = {"--tsv", "-o", "study.svg", "--lengths", "lengths.tsv", "--positions", "at", "--"};
  for (std::size_t k = 0; k < names.size(); ++k) {
    write_file(dir / names[k], text_of(200 + 40 * k, static_cast<unsigned>(k)));
    args.push_back(names[k]);
  }
  const e2e::RunResult result = study(dir.path(), args);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.find('"'), std::string::npos);
  EXPECT_EQ(result.out.find('\''), std::string::npos);
  const auto rows = rows_of(result.out);
  ASSERT_EQ(rows.size(), names.size());
  for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(e2e::unescaped(rows[k].at("file")), names[k]);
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

// A positions file replaces whatever its name holds in DIR, never following it: a link
// to a file studied (which stays as it was) and a FIFO each become a positions file.
TEST(StudyOutput, PositionsReplaceWhatTheirNamesHold) {
  e2e::TempDir dir;
  write_file(dir / "a", "cbccc");
  write_file(dir / "b", "xabyabxab");
  fs::create_directory(dir / "at");
  fs::create_symlink("../a", dir / "at" / "a.tsv");
  ASSERT_EQ(mkfifo((dir / "at" / "b.tsv").c_str(), 0600), 0);
  const e2e::RunResult result = study(dir.path(), {"--tsv", "--positions=at", "a", "b"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir / "a"), "cbccc");
  for (const char* name : {"a.tsv", "b.tsv"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "at" / name)));
    EXPECT_EQ(read_file(dir / "at" / name).rfind("state_bits\torder\t", 0), 0u);
  }
}

// Rows are written as the files finish: the first one's row is out while the study
// waits for the second, a FIFO with no writer yet; and the bar shows meanwhile on a
// terminal, fits it, and is wiped at the end.
TEST(StudyOutput, RowsAndBarWhileTheStudyGoesOn) {
  e2e::TempDir dir;
  write_file(dir / "first", "xabyabxab");
  ASSERT_EQ(mkfifo((dir / "second").c_str(), 0600), 0);
  e2e::RunOptions options;
  options.program = REACHBACK_STUDY_EXE;
  options.args = {"--tsv", "first", "second"};
  options.stdout_mode = e2e::Stdout::Pipe;
  options.stderr_terminal = true;
  options.env = {"COLUMNS=60", "TERM=xterm"};
  e2e::Process process = e2e::start_program(dir.path(), options);
  // the bar comes after its second, the row as soon as the first file is done
  std::string bar = e2e::read_until(process.terminal_fd, " files, ", 60);
  std::string rows = e2e::read_until(process.output_fd, "\tok\n", 5);
  const int writer = ::open((dir / "second").c_str(), O_WRONLY);  // the study holds it open: no wait
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "cbccc", 5), 5);
  ::close(writer);
  rows += e2e::read_until(process.output_fd, "\nsecond\t", 60);
  const e2e::RunResult result = e2e::wait_program(process, dir.path(), options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(rows.find("\nsecond\t32\t2\t5\t3\t"), std::string::npos) << rows;
  bar += result.err;
  EXPECT_NE(bar.find("/2 files, 0.0 of 0.0 MB"), std::string::npos) << bar;
  // each drawing erases from its start (ESC [J), then fits the 60 columns
  for (const std::string& line : e2e::split(bar, '\r'))
    EXPECT_LE(line.size(), line.rfind("\x1b[J", 0) == 0 ? 59u + 3 : 59u) << line;
  ASSERT_GE(bar.size(), 4u);
  EXPECT_EQ(bar.substr(bar.size() - 4), "\r\x1b[J");  // the bar is wiped at the end
}

}  // namespace

// reachback-study --draw on the study's own tables: the same picture, byte for byte, from
// files, pipes and standard input, in any order and merged from shards; and every table
// that the study would not have written refused with one line naming its line.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files/status.h"
#include "support/process.h"
#include "support/study_runs.h"

namespace {

namespace fs = std::filesystem;
namespace exit_status = reachback::exit_status;
using e2e::read_file;
using e2e::study;
using e2e::text_of;
using e2e::write_file;

// A folder with three files studied: files.tsv, lengths.tsv, histogram.tsv and study.svg
// of one run (the study's own picture always draws the reach histogram, so a redraw
// takes it too).
struct Saved {
  e2e::TempDir dir;
  std::string files, lengths, histogram, bits, svg;
  Saved() {
    write_file(dir / "a", text_of(2000, 5));
    write_file(dir / "b", "cbccc");
    write_file(dir / "c", text_of(700, 6));
    const e2e::RunResult run = study(
        dir.path(), {"--tsv", "--lengths", "lengths.tsv", "--histogram", "histogram.tsv", "--histogram-bits", "bits.tsv", "-o",
                      "study.svg", "a", "b", "c"});
    EXPECT_EQ(run.status, 0) << run.err;
    files = run.out;
    write_file(dir / "files.tsv", files);
    lengths = read_file(dir / "lengths.tsv");
    histogram = read_file(dir / "histogram.tsv");
    bits = read_file(dir / "bits.tsv");
    svg = read_file(dir / "study.svg");
  }
};

// A table with no newline comes back whole, since npos + 1 wraps to 0.
std::string without_header(const std::string& table) { return table.substr(table.find('\n') + 1); }

// A table of the study with one row changed, and the number of the line a refusal names.
struct Edited {
  std::string table;
  std::size_t line = 0;
};

// The table's lines, each without its line end.
std::vector<std::string> lines_of(const std::string& table) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < table.size();) {
    const std::size_t end = table.find('\n', at);
    lines.push_back(table.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string table;
  for (const std::string& line : lines) table += line + "\n";
  return table;
}

// The first row of 'a' with 2 lines or more (column `lines_column`, counted from 0), and
// no other count but 0 after it, given as two rows that add up to it: a row split in two.
Edited split_row(const std::string& table, std::size_t lines_column) {
  std::vector<std::string> lines = lines_of(table);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::vector<std::string> cells;
    for (std::size_t at = 0;;) {
      const std::size_t tab = lines[k].find('\t', at);
      cells.push_back(lines[k].substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    const std::uint64_t count = std::stoull(cells[lines_column]);
    const bool others_zero = lines_column + 1 == cells.size() || cells[lines_column + 1] == "0";
    if (cells[0] != "a" || count < 2 || !others_zero) continue;
    std::string first, second;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::string sep = c == 0 ? "" : "\t";
      first += sep + (c == lines_column ? std::to_string(count / 2) : cells[c]);
      second += sep + (c == lines_column ? std::to_string(count - count / 2) : cells[c]);
    }
    lines[k] = first;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(k) + 1, second);
    return {joined(lines), k + 2};
  }
  ADD_FAILURE() << "no row to split";
  return {};
}

// Rows k and k + 1 of the table (lines k + 1 and k + 2) swapped.
Edited swapped(const std::string& table, std::size_t k) {
  std::vector<std::string> lines = lines_of(table);
  std::swap(lines[k], lines[k + 1]);
  return {joined(lines), k + 2};
}

// The first row moved to the end: its file's rows no longer together.
Edited first_row_last(const std::string& table) {
  std::vector<std::string> lines = lines_of(table);
  const std::string row = lines[1];
  lines.erase(lines.begin() + 1);
  lines.push_back(row);
  return {joined(lines), lines.size()};
}

TEST(StudyDraw, RedrawsTheStudysPicture) {
  Saved saved;
  const fs::path& dir = saved.dir.path();
  // Without the FIFO, the shell's redirection would create a regular file of that name and the
  // case would no longer test a pipe, so a failure stops the test.
  ASSERT_EQ(mkfifo((dir / "fifo-files").c_str(), 0600), 0);
  // Tables are told apart by their header lines, not by their place among the arguments. In the
  // FIFO case cat runs in the background, because opening a FIFO for writing blocks until a reader
  // opens it.
  const struct {
    const char* name;
    std::string command;  // run by /bin/sh in the folder, $STUDY the program
  } cases[] = {
      {"the tables as saved", "\"$STUDY\" --draw files.tsv lengths.tsv histogram.tsv -o out.svg"},
      {"in the other order", "\"$STUDY\" --draw lengths.tsv histogram.tsv files.tsv -o out.svg"},
      {"from standard input", "\"$STUDY\" --draw - lengths.tsv histogram.tsv -o out.svg < files.tsv"},
      {"through pipes", "cat files.tsv | \"$STUDY\" --draw /dev/stdin lengths.tsv histogram.tsv -o out.svg"},
      {"from a FIFO", "cat files.tsv > fifo-files & \"$STUDY\" --draw fifo-files lengths.tsv histogram.tsv -o out.svg"},
      {"to standard output", "\"$STUDY\" --draw files.tsv lengths.tsv histogram.tsv -o - > out.svg"},
      {"with a header repeated", "{ cat lengths.tsv; head -n 1 lengths.tsv; } > again.tsv && "
                                 "\"$STUDY\" --draw files.tsv again.tsv histogram.tsv -o out.svg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise a command that writes nothing would pass on the picture left by the case before.
    fs::remove(dir / "out.svg");
    e2e::RunOptions options;
    // The commands need a shell for their pipes, redirections and background job; the program's
    // path reaches them through STUDY, quoted there so that spaces in it do no harm.
    options.program = "/bin/sh";
    options.args = {"-c", c.command};
    options.env = {std::string("STUDY=") + REACHBACK_STUDY_EXE};
    const e2e::RunResult result = e2e::run_program(dir, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir / "out.svg"), saved.svg);
  }
}

TEST(StudyDraw, RefusesWhatTheStudyDoesNotWrite) {
  Saved saved;
  const fs::path& dir = saved.dir.path();
  const std::string files_head = saved.files.substr(0, saved.files.find('\n') + 1);
  const std::string lengths_head = saved.lengths.substr(0, saved.lengths.find('\n') + 1);
  std::string long_row = saved.lengths;
  long_row.replace(long_row.find("\na\t32\t2\t1\t") + 8, 1, "4000000000");  // a window length
  std::string capped = saved.files;
  capped.replace(capped.rfind("\t8192\t"), 6, "\t300\t");
  const Edited lengths_split = split_row(saved.lengths, 4), histogram_split = split_row(saved.histogram, 5),
               bits_split = split_row(saved.bits, 5), lengths_swapped = swapped(saved.lengths, 1),
               histogram_apart = first_row_last(saved.histogram);
  auto at = [](const char* table, const Edited& edited) {
    return "reachback-study: " + std::string(table) + ":" + std::to_string(edited.line) + ": ";
  };
  const struct {
    const char* name;
    std::string files, lengths;
    std::string err;
    int status;
    std::string histogram = "", bits = "";  // given where not empty
  } cases[] = {
      {"no table", "", saved.lengths, "reachback-study: files.tsv:1: the table is empty: no header line\n",
       exit_status::INPUT},
      {"not a table of the study", "name\tsize\n", saved.lengths,
       "reachback-study: files.tsv:1: expected the header of a files, lengths or histogram table, found "
       "'name\\tsize'\n",
       exit_status::INPUT},
      {"two lengths tables", saved.lengths, saved.lengths,
       "reachback-study: --draw takes one lengths table\nTry 'reachback-study --help' for more information.\n",
       exit_status::USAGE},
      {"a window length out of range", saved.files, long_row,
       "reachback-study: lengths.tsv:2: column window_length: expected a whole number from 1 to 255, found "
       "'4000000000'\n",
       exit_status::INPUT},
      {"a shard merged twice", saved.files + without_header(saved.files), saved.lengths,
       "reachback-study: files.tsv:5: a second row of 'a' for order 2 at 32 bits\n", exit_status::INPUT},
      {"shards of different caps", saved.files + without_header(capped).substr(0, without_header(capped).find('\n') + 1),
       saved.lengths, "", exit_status::INPUT},
      {"a lengths row of a file not in the files table",
       files_head + without_header(saved.files).substr(without_header(saved.files).find('\n') + 1), saved.lengths,
       "reachback-study: lengths.tsv:2: 'a' for order 2 at 32 bits has no row in files.tsv\n", exit_status::INPUT},
      {"a lengths shard left out", saved.files, lengths_head,
       "reachback-study: lengths.tsv: the rows of 'a' add up to 0 lines, where files.tsv has 1998 (a shard left "
       "out?)\n",
       exit_status::INPUT},
      {"the table cut off", saved.files.substr(0, saved.files.size() - 1), saved.lengths,
       "reachback-study: files.tsv:4: the table is cut off in the middle of a line\n", exit_status::INPUT},
      // rows that add up, but not as the study writes them
      {"a lengths row split in two", saved.files, lengths_split.table,
       at("lengths.tsv", lengths_split) + "a second row of 'a' for order 2 at 32 bits, window length 52\n",
       exit_status::INPUT},
      {"a histogram row split in two", saved.files, saved.lengths,
       at("histogram.tsv", histogram_split) + "a second row of 'a' for order 2 at 32 bits, window length 52 and reach 59\n",
       exit_status::INPUT, histogram_split.table},
      {"a histogram-of-bits row split in two", saved.files, saved.lengths,
       at("bits.tsv", bits_split) + "a second row of 'a' for order 2 at 32 bits, window length 52 and 28 bits\n",
       exit_status::INPUT, "", bits_split.table},
      {"lengths out of order", saved.files, lengths_swapped.table,
       at("lengths.tsv", lengths_swapped) +
           "a row of 'a' for order 2 at 32 bits, window length 1, after a greater one: not in the order the study "
           "writes\n",
       exit_status::INPUT},
      {"a file's histogram rows apart", saved.files, saved.lengths,
       at("histogram.tsv", histogram_apart) +
           "rows of 'a' for order 2 at 32 bits apart from its others: not as the study writes them\n",
       exit_status::INPUT, histogram_apart.table},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "files.tsv", c.files);
    write_file(dir / "lengths.tsv", c.lengths);
    write_file(dir / "histogram.tsv", c.histogram);
    write_file(dir / "bits.tsv", c.bits);
    fs::remove(dir / "out.svg");
    std::vector<std::string> args = {"--draw", "files.tsv", "lengths.tsv", "-o", "out.svg"};
    if (!c.histogram.empty()) args.push_back("histogram.tsv");
    if (!c.bits.empty()) args.push_back("bits.tsv");
    const e2e::RunResult result = study(dir, args);
    EXPECT_EQ(result.status, c.status);
    if (!c.err.empty()) {
      EXPECT_EQ(result.err, c.err);
    } else {
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    EXPECT_FALSE(fs::exists(dir / "out.svg"));
  }
  // a file to highlight that the files table does not hold
  write_file(dir / "files.tsv", saved.files);
  write_file(dir / "lengths.tsv", saved.lengths);
  const e2e::RunResult highlight = study(dir, {"--draw", "--highlight=z", "files.tsv", "lengths.tsv"});
  EXPECT_EQ(highlight.status, exit_status::USAGE);
  EXPECT_EQ(highlight.err.rfind("reachback-study: --highlight: 'z' names no file of files.tsv\n", 0), 0u);
}

// The pooled tables, drawn on one thread and on four, whole or in many blocks (the
// header repeated between them, as a merge of shards may leave it), give one picture; a
// pooled row that the study would not write is refused, on one thread or four alike, at
// its line, even many blocks in.
TEST(StudyDraw, PooledTables) {
  e2e::TempDir dir;
  write_file(dir / "a", text_of(2000, 5));
  write_file(dir / "b", "cbccc");
  write_file(dir / "c", text_of(700, 6));
  const e2e::RunResult run = study(dir.path(), {"--tsv", "--pooled-lengths=lengths.tsv",
                                                "--pooled-histogram=histogram.tsv", "--pooled-histogram-bits=bits.tsv",
                                                "a", "b", "c"});
  ASSERT_EQ(run.status, 0) << run.err;
  write_file(dir / "files.tsv", run.out);
  const std::string lengths = read_file(dir / "lengths.tsv"), histogram = read_file(dir / "histogram.tsv");
  const std::string head = lengths.substr(0, lengths.find('\n') + 1);
  const std::string first_row = without_header(lengths).substr(0, without_header(lengths).find('\n') + 1);
  std::string headers;  // some MiB of headers: many blocks
  for (int k = 0; k < 50000; ++k) headers += head;
  const e2e::RunResult drawn = study(dir.path(), {"--draw", "--threads=1", "-o", "one.svg", "files.tsv", "lengths.tsv",
                                                  "histogram.tsv", "bits.tsv"});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  const std::string svg = read_file(dir / "one.svg");
  EXPECT_NE(svg.find("pooled over all lines of 3 files"), std::string::npos);

  std::string far_row = lengths;  // a row given twice, after many blocks
  far_row.insert(head.size(), headers);
  const std::size_t far_line = 50000 + std::count(lengths.begin(), lengths.end(), '\n') + 1;
  std::string other_pair = histogram;
  other_pair.replace(other_pair.find('\n') + 1, 4, "32\t1");
  const struct {
    const char* name;
    std::string lengths, histogram;
    std::string err;  // empty: drawn, the same picture
  } cases[] = {
      {"as written", lengths, histogram, ""},
      {"in many blocks", head + headers + without_header(lengths), histogram, ""},
      {"a row given twice", lengths + first_row, histogram,
       "lengths.tsv:" + std::to_string(std::count(lengths.begin(), lengths.end(), '\n') + 1) +
           ": a row out of order, or given twice: a pooled table holds each pair, window length (and value) once, "
           "in order"},
      {"a row given twice, many blocks in", far_row + first_row, histogram,
       "lengths.tsv:" + std::to_string(far_line) +
           ": a row out of order, or given twice: a pooled table holds each pair, window length (and value) once, "
           "in order"},
      {"a row left out", head + without_header(without_header(lengths)), histogram,
       "lengths.tsv: the rows of order 2 at 32 bits add up to"},
      {"a pair the files table does not hold", lengths, other_pair,
       "histogram.tsv:2: order 1 at 32 bits has no file that codes something in files.tsv"},
  };
  for (const auto& c : cases)
    for (const char* threads : {"--threads=1", "--threads=4"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + threads);
      write_file(dir / "lengths.tsv", c.lengths);
      write_file(dir / "histogram.tsv", c.histogram);
      fs::remove(dir / "out.svg");
      const e2e::RunResult result =
          study(dir.path(), {"--draw", threads, "-o", "out.svg", "files.tsv", "lengths.tsv", "histogram.tsv", "bits.tsv"});
      if (c.err.empty()) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_file(dir / "out.svg"), svg);
      } else {
        EXPECT_EQ(result.status, exit_status::INPUT);
        EXPECT_EQ(result.err.rfind("reachback-study: " + c.err, 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(fs::exists(dir / "out.svg"));
      }
    }
  // a file on its own needs its own lengths
  write_file(dir / "lengths.tsv", lengths);
  const e2e::RunResult highlight = study(dir.path(), {"--draw", "--highlight=a", "files.tsv", "lengths.tsv"});
  EXPECT_EQ(highlight.status, exit_status::USAGE);
}

// The picture is refused over a table, and over the file standard output goes to (checked
// as every output is, though --draw -o writes nothing there).
TEST(StudyDraw, PictureOverATableOrStandardOutput) {
  Saved saved;
  const fs::path& dir = saved.dir.path();
  const struct {
    const char* picture;
    const char* stdout_name;  // null: a capture file
    std::string err;
  } overs[] = {
      {"lengths.tsv", nullptr,
       "reachback-study: lengths.tsv: is the same file as lengths.tsv; refusing to overwrite it\n"},
      {"out.svg", "out.svg", "reachback-study: out.svg: is the same file as standard output; refusing to overwrite it\n"},
  };
  for (const auto& over : overs) {
    SCOPED_TRACE(over.picture);
    e2e::RunOptions options;
    // Standard output is already open on out.svg when the study starts, so the picture's name
    // leads to the same file.
    if (over.stdout_name != nullptr) options.stdout_path = (dir / over.stdout_name).string();
    const e2e::RunResult result = study(dir, {"--draw", "files.tsv", "lengths.tsv", "-o", over.picture}, options);
    EXPECT_EQ(result.status, exit_status::OUTPUT);
    EXPECT_EQ(result.err, over.err);
    // In the first case this is the picture's own target, so it shows that the refusal came before
    // the file was truncated or replaced.
    EXPECT_EQ(read_file(dir / "lengths.tsv"), saved.lengths);
  }
}

}  // namespace

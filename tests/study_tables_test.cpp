// The study's tables: names escaped so that any reader keeps every row, figures written
// as their texts (three decimals, halves up, NA where nothing exists), every column read
// back and checked, and the aligned view padded by display width.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "study/tables/aligned.h"
#include "study/tables/tables.h"
#include "study/tables/text.h"

namespace study = reachback::study;

namespace {

// ---- Names

TEST(StudyText, FieldsAreValidUtf8WithNoQuoteAndOneLine) {
  // `field` is the text a table stores and `terminal` the text a screen gets. They differ just in
  // the two quotes: a table escapes `"` and `'` as \x22 and \x27, while a terminal keeps them.
  // Bytes that are not valid UTF-8 (a cut sequence, an overlong form, a surrogate) are escaped one
  // by one, so \xed\xa0\x80 gives three escapes. A C1 control and the line separator are valid
  // UTF-8, yet are escaped too, since they could break or upset a line.
  const struct {
    std::string raw, field, terminal;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"a\tb\nc\rd\\e", "a\\tb\\nc\\rd\\\\e", "a\\tb\\nc\\rd\\\\e"},
      {"\"lead quote", "\\x22lead quote", "\"lead quote"},
      {"it's", "it\\x27s", "it's"},
      {"bell\x01 del\x7f", "bell\\x01 del\\x7f", "bell\\x01 del\\x7f"},
      {"bad \xff utf-8", "bad \\xff utf-8", "bad \\xff utf-8"},
      {"cut \xc3", "cut \\xc3", "cut \\xc3"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80", "surrogate \\xed\\xa0\\x80"},
      {"nel \xc2\x85", "nel \\xc2\\x85", "nel \\xc2\\x85"},            // a C1 control
      {"ls \xe2\x80\xa8", "ls \\xe2\\x80\\xa8", "ls \\xe2\\x80\\xa8"},  // the line separator
      {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
       "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
      {"\\x41 literally", "\\\\x41 literally", "\\\\x41 literally"},
      {"NA", "NA", "NA"},
      {"", "", ""},
  };
  // The backslash is itself escaped, so a name that literally holds \x41 comes back as those four
  // characters and not as A. Only the field form has to be reversible; the terminal form is never
  // read back here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(study::escape_field(c.raw), c.field);
    EXPECT_EQ(study::for_terminal(c.raw), c.terminal);
    std::string back;
    ASSERT_TRUE(study::unescape_field(c.field, back));
    EXPECT_EQ(back, c.raw);
  }
  // a field that the study does not write is no name
  for (const char* field : {"a\\", "a\\q", "a\\x4", "a\\x4G", "a\\x41", "a\\X41", "a\"b", "it's", "a\tb", "\xff",
                            "\\xc3\\xa9"}) {
    // Reading is strict: a text is refused unless it is exactly what the writer would give. That
    // covers broken escapes (a lone backslash, an unknown letter, missing or wrong hex digits),
    // raw characters that should have been escaped, and needless escapes: \x41 is refused because
    // A is written plain, and \xc3\xa9 because a valid é is too. So a name has one spelling in the
    // tables, and texts can be compared without decoding them.
    std::string back;
    EXPECT_FALSE(study::unescape_field(field, back)) << field;
  }
}

// Width is counted in terminal columns, not in bytes or code points. A combining accent and a
// zero-width space add 0, a CJK ideograph, a fullwidth letter or an emoji adds 2. So e, accent, t,
// e, accent is 1+0+1+1+0 = 3, the same as the precomposed spelling.
TEST(StudyText, DisplayWidths) {
  // The zero-width space case splits its literal before the b because a hex escape takes in every
  // hex digit that follows; joined, the b would become part of \x8b.
  const struct {
    const char* text;
    std::size_t width;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xc3\xa9t\xc3\xa9", 3},                   // precomposed
      {"e\xcc\x81te\xcc\x81", 3},                 // e and a combining acute, twice
      {"\xe6\x97\xa5\xe6\x9c\xac", 4},            // two CJK ideographs
      {"\xef\xbc\xa1", 2},                        // a fullwidth A
      {"\xf0\x9f\x98\x80", 2},                    // an emoji
      {"a\xe2\x80\x8b" "b", 2},                   // a zero-width space
      {"\xea\xb0\x80", 2},                        // a Hangul syllable
      {"\\xff", 4},                               // what a terminal is given for a bad byte
  };
  for (const auto& c : cases) EXPECT_EQ(study::display_width(c.text), c.width) << c.text;
}

// A slash is encoded as well, so a path such as corpus/book1 turns into a single component,
// corpus%2Fbook1. The percent sign becomes %25, which keeps the encoding reversible.
TEST(StudyText, PercentEncoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"corpus/book1", "corpus%2Fbook1"}, {"a b", "a%20b"},       {"per%cent", "per%25cent"},
      {"~_.-", "~_.-"},                   {"\xff\t", "%FF%09"},    {"", ""}};
  for (const auto& [raw, encoded] : cases) {
    EXPECT_EQ(study::percent_encoded(raw), encoded);
    std::string back;
    ASSERT_TRUE(study::percent_decoded(encoded, back)) << encoded;
    EXPECT_EQ(back, raw);
  }
  // As with the field escapes, one spelling is accepted: lowercase digits (%2f), a cut escape, a
  // raw space and a needless escape (%41 for A) are all refused.
  for (const char* text : {"%2f", "%2", "a%", "a b", "%41"}) {
    std::string back;
    EXPECT_FALSE(study::percent_decoded(text, back)) << text;
  }
}

// ---- Figures as texts

TEST(StudyTables, MeansAndBitsRoundExactHalvesUp) {
  // Halves go up towards plus infinity, not away from zero: 1/2000 = 0.0005 gives 0.001, but
  // -3/2000 = -0.0015 gives -0.001. A negative value that rounds to zero loses its sign, so
  // -1/2000 gives 0.000; the readers refuse -0.000. A zero denominator means there is nothing to
  // average and gives NA. The 2^62 case needs more than 64 bits once multiplied by 1000, so a
  // plain 64-bit product would overflow.
  const struct {
    std::int64_t numerator;
    std::uint64_t denominator;
    const char* text;
  } means[] = {{7, 2, "3.500"},     {1, 3, "0.333"},      {2, 3, "0.667"},     {1, 2000, "0.001"},
               {-1, 2000, "0.000"}, {-3, 2000, "-0.001"}, {-1, 3, "-0.333"},   {0, 5, "0.000"},
               {5, 0, "NA"},        {8488145, 768768, "11.041"},
               {std::int64_t{1} << 62, 1, "4611686018427387904.000"}};  // past 64 bits once scaled
  for (const auto& c : means)
    EXPECT_EQ(study::cells::mean_text(c.numerator, c.denominator), c.text) << c.numerator << " / " << c.denominator;
  // Costs are whole numbers of 1/256 bit, so the divisor is 256 times the lines: 7808 / (3 * 256)
  // = 10.1667, written 10.167. The last case is 2^60 / 256 = 2^52, whose cost again passes 64 bits
  // once scaled by 1000. Zero lines give NA.
  const struct {
    std::uint64_t cost, lines;
    const char* text;
  } bits[] = {{16, 1, "0.063"},  // 0.0625 bit: the half rounded up
              {256, 1, "1.000"},   {7808, 3, "10.167"}, {0, 0, "NA"},
              {std::uint64_t{1} << 60, 1, "4503599627370496.000"}};
  for (const auto& c : bits) EXPECT_EQ(study::cells::bits_text(c.cost, c.lines), c.text) << c.cost << " / " << c.lines;
}

// Hand-set figures for a five-byte file under the default pair, order 2 and 32 state bits, so
// lines is 5 - 2 = 3. The sums are divided by those 3 lines when a row is made: window_sum 6 gives
// 2.000, reach_sum 4 gives 1.333, reaching_window 2 gives 66.667 percent and excess_sum 1 gives
// 0.333. Changing a figure here means changing CBCCC_CELLS and the literal rows in the tests
// below.
study::FileFigures cbccc() {
  study::FileFigures f;
  f.bytes = 5;
  f.lines = 3;
  f.cl_bits = 2;
  f.mncl = 1;
  f.mxcl = 3;
  f.window_sum = 6;
  f.sums.flagged = 1;
  f.sums.reach_sum = 4;
  f.sums.reach_cost_sum = 7808;
  f.median_reach = 1;
  f.p99_reach = 2;
  f.max_reach = 2;
  f.median_reach_cost = 2624;  // 10.25 bits
  f.p10_reach_cost = 257;      // 1.0039 bits
  f.sums.reaching_window = 2;
  f.sums.excess_sum = 1;
  // In order: window length, lines, flagged, sum of reach, sum of reach cost in 1/256 bit, then
  // p10, median, p90 and maximum. The second entry becomes the row with 3/2 = 1.500 and 600 / (2 *
  // 256) = 1.172.
  f.by_length = {{1, 1, 0, 1, 300, 1, 1, 1, 1}, {3, 2, 1, 3, 600, 1, 1, 2, 2}};
  // Triples of window length, value and lines; the value is a reach here and a count of bits in
  // the next list.
  f.reach_histogram = {{1, 1, 1}, {3, 1, 1}, {3, 2, 1}};
  f.bits_histogram = {{1, 1, 1}, {3, 1, 1}, {3, 4, 1}};
  return f;
}

// The cells of a per-file row, by column: those `given`; for a file studied (`studied`)
// the rest NA where it codes nothing to mean, else "0"; for one that was not, NA.
std::map<std::string, std::string> cells_by_column(const std::map<std::string, std::string>& given, bool studied) {
  std::map<std::string, std::string> cells;
  for (const study::FileColumn& column : study::FILE_COLUMNS) {
    const std::string name(column.name);
    // `present` says when a column has a value. A studied file that codes nothing lacks just the
    // `coded` columns, whereas a file that was not studied keeps just the `always` ones. A cell in
    // `given` wins over both, which is how mncl can be -1 where the default would be 0.
    const bool na = studied ? column.present == study::Present::coded : column.present != study::Present::always;
    cells[name] = given.count(name) != 0 ? given.at(name) : na ? "NA" : "0";
  }
  return cells;
}

// Every cell of `row` as `cells` has it.
void expect_cells(const study::FileRow& row, const std::map<std::string, std::string>& cells) {
  // The size has to be asserted first, since the loop uses the same index for the cells and for
  // FILE_COLUMNS. A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_EQ(row.cells.size(), std::size(study::FILE_COLUMNS));
  for (std::size_t k = 0; k < row.cells.size(); ++k) {
    const std::string name(study::FILE_COLUMNS[k].name);
    // A column missing from the map is passed over, not reported, so a new column needs an entry
    // in CBCCC_CELLS to be checked for that row.
    if (cells.count(name) != 0) {
      EXPECT_EQ(row.cells[k], cells.at(name)) << name;
    }
  }
}

// cbccc's cells, as its figures give them
const std::map<std::string, std::string> CBCCC_CELLS = {
    {"file", "cbccc"},         {"state_bits", "32"},    {"order", "2"},        {"bytes", "5"},
    {"lines", "3"},            {"cl_bits", "2"},        {"mncl", "1"},         {"mxcl", "3"},
    {"mean_window", "2.000"},  {"flagged", "1"},        {"mean_reach", "1.333"}, {"median_reach", "1"},
    {"p99_reach", "2"},        {"max_reach", "2"},      {"mean_reach_bits", "10.167"},
    {"median_reach_bits", "10.250"}, {"p10_reach_bits", "1.004"}, {"capped", "0"}, {"reaching_window", "2"},
    {"reaching_pct", "66.667"}, {"mean_excess", "0.333"}, {"cap", "8192"},   {"status", "ok"}};

// Lines of the per-file table, without their line ends: cbccc's, a file that codes
// nothing, a file that was not studied.
std::string line_of(const std::string& file, const study::FileFigures& figures) {
  // tsv_line ends its text with a newline, and the row readers take a line without one, so the
  // last character is dropped.
  const std::string line = study::tsv_line(study::file_row(file, figures).cells);
  return line.substr(0, line.size() - 1);
}
study::FileFigures codes_nothing() {
  // One byte is shorter than the default order of 2, so no line is coded: lines is 0 rather than 1
  // - 2, and the means are NA.
  study::FileFigures f;
  f.bytes = 1;
  return f;
}
study::FileFigures not_studied() {
  // The failure text is what the status column shows in place of ok, and its presence turns the
  // other measured cells into NA.
  study::FileFigures f;
  f.failure = "No such file or directory";
  f.failure_status = 1;
  return f;
}

TEST(StudyTables, RowsOfEveryTable) {
  const study::FileFigures f = cbccc();
  expect_cells(study::file_row("cbccc", f), CBCCC_CELLS);

  // With no bytes at all the row is still ok. `pair` holds the order first and the state bits
  // second, so {0, 48} fills the cells in the opposite order to the table's columns.
  study::FileFigures empty;
  empty.pair = {0, 48};
  empty.cap = 300;
  const study::FileRow empty_row = study::file_row("it's", empty);
  expect_cells(empty_row, cells_by_column({{"file", "it's"}, {"state_bits", "48"}, {"order", "0"}, {"mncl", "-1"},
                                           {"cap", "300"}, {"status", "ok"}},
                                          true));
  // The row's cells keep the name as it is; escaping happens in tsv_line. Searching backwards from
  // position 0 can match only at the start, so this is a test for a prefix.
  EXPECT_EQ(study::tsv_line(empty_row.cells).rfind("it\\x27s\t48\t0\t0\t0\t0\t-1\t0\tNA\t", 0), 0u);

  // The pair and the cap are still written for a file that could not be studied, since they
  // describe the run and not the file. The first NA is therefore the bytes cell, right after the
  // order.
  study::FileFigures failed = not_studied();
  failed.pair = {3, 64};
  const study::FileRow row = study::file_row("tab\there", failed);
  expect_cells(row, cells_by_column({{"file", "tab\there"}, {"state_bits", "64"}, {"order", "3"}, {"cap", "8192"},
                                     {"status", "No such file or directory"}},
                                    false));
  EXPECT_EQ(study::tsv_line(row.cells).rfind("tab\\there\t64\t3\tNA\t", 0), 0u);
  // A reader of the row must look at ok() or at the optional before using a figure: bytes is
  // absent here, not 0.
  EXPECT_FALSE(row.ok());
  EXPECT_FALSE(row.bytes.has_value());

  // The last argument of histogram_rows picks the histogram: false for reach, true for bits. Both
  // give rows of the same six-cell shape.
  std::string lengths, histogram, bits;
  for (const study::LengthRow& length : study::length_rows("cbccc", f)) lengths += study::tsv_line(length.cells);
  for (const study::HistogramRow& entry : study::histogram_rows("cbccc", f, false))
    histogram += study::tsv_line(entry.cells);
  for (const study::HistogramRow& entry : study::histogram_rows("cbccc", f, true)) bits += study::tsv_line(entry.cells);
  EXPECT_EQ(lengths,
            "cbccc\t32\t2\t1\t1\t0\t1.000\t1.172\t1\t1\t1\t1\n"
            "cbccc\t32\t2\t3\t2\t1\t1.500\t1.172\t1\t1\t2\t2\n");
  EXPECT_EQ(histogram, "cbccc\t32\t2\t1\t1\t1\ncbccc\t32\t2\t3\t1\t1\ncbccc\t32\t2\t3\t2\t1\n");
  EXPECT_EQ(bits, "cbccc\t32\t2\t1\t1\t1\ncbccc\t32\t2\t3\t1\t1\ncbccc\t32\t2\t3\t4\t1\n");
  // The two histograms can be told apart only by the name of their fifth column, reach or
  // reach_bits. header_line includes the line end, while table_of_header is given the header
  // without it.
  EXPECT_EQ(study::header_line(study::Table::histogram_bits), "file\tstate_bits\torder\twindow_length\treach_bits\tlines\n");
  EXPECT_EQ(study::table_of_header("file\tstate_bits\torder\twindow_length\treach\tlines"), study::Table::histogram);
}

// ---- Rows read back

std::vector<std::string> split(const std::string& line) {
  // Empty cells are kept, also a last one after a trailing tab, so the count of cells stays the
  // count of columns. Splitting at tabs is sound because a tab within a name is written as \t.
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    cells.push_back(line.substr(start, tab - start));
  cells.push_back(line.substr(start));
  return cells;
}

// `line` (without its line end) with the cell of `column` replaced.
template <class Columns>
std::string with(const std::string& line, const Columns& columns, std::string_view column, const std::string& cell) {
  // The cell is put in as given, without escaping, so that a test can plant malformed text. A
  // column name the table does not have changes nothing and returns the line as it was, which
  // would make a case expecting a refusal fail.
  std::vector<std::string> cells = split(line);
  for (std::size_t k = 0; k < std::size(columns); ++k)
    if (columns[k].name == column) cells[k] = cell;
  std::string out;
  for (std::size_t k = 0; k < cells.size(); ++k) out += (k != 0 ? "\t" : "") + cells[k];
  return out;
}

// Writing, reading and writing again must give the same line. The values read are those of the
// texts: mean_reach is 1.333, not 4/3, since the rounding cannot be undone.
TEST(StudyTables, ReadBackAsWritten) {
  const std::string line = line_of("cbccc", cbccc());
  const study::FileRow row = study::read_file_row(line);
  EXPECT_EQ(study::tsv_line(row.cells), line + "\n");
  expect_cells(row, CBCCC_CELLS);
  EXPECT_EQ(row.file, "cbccc");
  EXPECT_EQ(row.mean_window, 2.0);
  EXPECT_EQ(row.mean_reach, 1.333);
  EXPECT_EQ(row.cl_bits, 2);
  EXPECT_EQ(row.p10_reach_bits, 1.004);
  // Replacing the name shows that the reader unescapes it: `file` holds a real tab and a real
  // quote, not their escapes.
  const study::FileRow odd = study::read_file_row(with(line, study::FILE_COLUMNS, "file", "a\\tb\\x27"));
  EXPECT_EQ(odd.file, "a\tb'");
  const study::LengthRow length = study::read_length_row("cbccc\t32\t2\t3\t2\t1\t1.500\t1.172\t1\t1\t2\t2", {});
  EXPECT_EQ(length.window_length, 3u);
  EXPECT_EQ(length.p90, 2u);
  // The line itself does not say which histogram it belongs to, so the caller passes true for
  // bits, and the row records it in in_bits.
  const study::HistogramRow bits = study::read_histogram_row("cbccc\t9\t1\t3\t4\t1", true, {});
  EXPECT_TRUE(bits.in_bits);
  EXPECT_EQ(bits.value, 4u);
  EXPECT_EQ(bits.state_bits, 9u);
}

TEST(StudyTables, EveryColumnChecked) {
  // Three starting lines, one for each state a file can be in: studied with coded lines, not
  // studied, and studied with nothing coded. Each changed line differs from its start in one cell,
  // so a refusal can be traced to that cell.
  const std::string line = line_of("cbccc", cbccc());
  const std::string failed = line_of("gone", not_studied());
  const std::string empty = line_of("e", codes_nothing());
  const auto& F = study::FILE_COLUMNS;
  // An empty `what` asks only for a refusal, whatever its message. Many limits come from the row
  // itself: flagged may not pass the 3 lines, the median may not pass the p99 of 2, and a reach in
  // bits may not pass the cap times the state bits, 8192 * 32 = 262144. Numbers must also be spelt
  // as the writer spells them, so 05, +5, -0 and 1.33 are refused.
  const struct {
    std::string line, what;
  } files[] = {
      {with(line, F, "mean_reach", "nan"), "column mean_reach: expected a number with three decimals from 0 to 8192, found 'nan'"},
      {with(line, F, "mean_reach", "inf"), ""},
      {with(line, F, "mean_reach", "-1.000"), ""},
      {with(line, F, "mean_reach", ""), ""},
      {with(line, F, "mean_reach", "1.33"), ""},
      {with(line, F, "mean_reach", "01.333"), ""},
      {with(line, F, "mean_reach", "8192.001"), ""},
      {with(line, F, "mean_reach", "NA"), ""},
      {with(line, F, "bytes", "-1"), "column bytes: expected a whole number from 0 to 4294967295, found '-1'"},
      {with(line, F, "bytes", "+5"), ""},
      {with(line, F, "bytes", "05"), ""},
      {with(line, F, "bytes", "4294967296"), ""},
      {with(line, F, "lines", "4"), "column lines: expected 3 (bytes - order), found '4'"},
      {with(line, F, "cl_bits", "-0"), "column cl_bits: expected a whole number from -2147483648 to 2147483647, found '-0'"},
      {with(line, F, "cl_bits", "2147483648"), ""},
      {with(line, F, "mncl", "0"), "column mncl: expected a whole number from 1 to 8192, found '0'"},
      {with(line, F, "mxcl", "0"), ""},
      {with(line, F, "mean_window", "8192.001"), ""},
      {with(line, F, "flagged", "4"), "column flagged: expected a whole number from 0 to 3, found '4'"},
      {with(line, F, "median_reach", "3"), ""},  // above p99
      {with(line, F, "max_reach", "8193"), ""},
      {with(line, F, "mean_reach_bits", "-0.000"), ""},
      {with(line, F, "p10_reach_bits", "262144.001"), ""},
      {with(line, F, "reaching_pct", "100.001"), ""},
      {with(line, F, "mean_excess", "-254.001"), ""},
      {with(line, F, "mean_excess", "-0.000"), ""},
      {with(line, F, "state_bits", "8"), "column state_bits: expected a whole number from 9 to 64, found '8'"},
      {with(line, F, "order", "4"), ""},
      {with(line, F, "cap", "253"), ""},
      {with(line, F, "status", ""), "column status: expected ok, or why the file was not studied, found ''"},
      {with(line, F, "file", "a\"b"), "column file: 'a\"b' is not a text as the study escapes it"},
      {with(line, F, "file", "a\\q"), ""},
      {with(failed, F, "bytes", "0"), "column bytes: expected NA (the file was not studied), found '0'"},
      {with(failed, F, "cap", "NA"), ""},
      {with(empty, F, "mean_reach", "0.000"), "column mean_reach: expected NA (the file codes nothing), found '0.000'"},
      {with(empty, F, "mncl", "1"), ""},
      {"too\tfew", "expected " + std::to_string(std::size(study::FILE_COLUMNS)) + " fields, found 2"},
  };
  for (const auto& c : files) {
    SCOPED_TRACE(c.line);
    try {
      study::read_file_row(c.line);
      // Reached only when the reader did not throw. An exception of another type is not caught
      // here and fails the whole test.
      ADD_FAILURE() << "read";
    } catch (const reachback::files::ParseError& error) {
      if (!c.what.empty()) {
        EXPECT_EQ(error.what, c.what);
      }
    }
  }
  // Shows that the unchanged lines are accepted; otherwise the refusals above could be due to the
  // starting line and not to the changed cell.
  EXPECT_NO_THROW(study::read_file_row(failed));
  EXPECT_NO_THROW(study::read_file_row(empty));

  const std::string length = "cbccc\t32\t2\t3\t2\t1\t1.500\t1.172\t1\t1\t2\t2";
  const std::string histogram = "cbccc\t32\t2\t3\t2\t1";
  // The rows of these tables have no cap column, so the reader gets the limit from its caller.
  // With a cap of 300 the reach may go up to 300, and the bits up to 300 * 32 = 9600.
  const study::Limits cap_300{300};
  const auto& L = study::LENGTH_COLUMNS;
  const auto& H = study::HISTOGRAM_COLUMNS;
  // The lower limits depend on the row too: max_reach starts at 2 because the p90 in this line is
  // 2. The cases for table 2 still name the column `reach`, since the line is edited through
  // HISTOGRAM_COLUMNS and reach_bits stands in the same place; the message has the real name.
  const struct {
    std::string line;
    int table;  // 0 lengths, 1 histogram, 2 histogram of bits
    std::string what;
  } others[] = {
      {with(length, L, "window_length", "0"), 0, "column window_length: expected a whole number from 1 to 255, found '0'"},
      {with(length, L, "window_length", "256"), 0, ""},
      {with(length, L, "lines", "0"), 0, ""},
      {with(length, L, "flagged", "3"), 0, ""},
      {with(length, L, "p10_reach", "2"), 0, ""},  // above the median
      {with(length, L, "max_reach", "301"), 0, "column max_reach: expected a whole number from 2 to 300, found '301'"},
      {with(length, L, "mean_reach", "NA"), 0, ""},
      {with(histogram, H, "reach", "301"), 1, "column reach: expected a whole number from 0 to 300, found '301'"},
      {with(histogram, H, "reach", "9601"), 2, "column reach_bits: expected a whole number from 0 to 9600, found '9601'"},
      {with(histogram, H, "lines", "0"), 1, ""},
      {with(histogram, H, "order", "-1"), 2, ""},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.line);
    try {
      if (c.table == 0) study::read_length_row(c.line, cap_300);
      else study::read_histogram_row(c.line, c.table == 2, cap_300);
      ADD_FAILURE() << "read";
    } catch (const reachback::files::ParseError& error) {
      if (!c.what.empty()) {
        EXPECT_EQ(error.what, c.what);
      }
    }
  }
}

// ---- The aligned view

TEST(StudyTables, AlignedByDisplayWidth) {
  // Names where bytes, code points and columns disagree: the second takes 4 + 4 = 8 columns and
  // the third 3. The last holds a tab, which would break the alignment if it were printed raw.
  const std::vector<std::string> names = {"a", "\xe6\x97\xa5\xe6\x9c\xac.txt", "e\xcc\x81t\xc3\xa9", "tab\there"};
  study::CellBounds bounds;
  bounds.cap = study::CAP_DEFAULT;
  bounds.bytes_max = 5;
  // The widest name has to be known before the table is built, because the header and the lines
  // are padded to widths taken from these bounds.
  for (const std::string& name : names) bounds.name_width = std::max(bounds.name_width, study::name_width(name));
  const study::AlignedTable table(bounds);
  const std::string header = table.header();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // every column before the status ends where the header's does, counted in columns
    const std::string line = table.line(study::file_row(name, cbccc()));
    // The status comes last, and its text differs in length between line and header (ok and
    // status), so both are taken off before comparing. What is left is the width of everything
    // before it.
    EXPECT_EQ(study::display_width(line) - std::string("ok").size(),
              study::display_width(header) - std::string("status").size());
  }
  // a name past NAME_WIDTH_MAX widens its own row only
  bounds.name_width = 200;
  // The bound of 200 is cut to NAME_WIDTH_MAX, so the next heading starts after that width and a
  // gap of two spaces.
  const study::AlignedTable wide(bounds);
  EXPECT_EQ(wide.header().find("state_bits"), study::NAME_WIDTH_MAX + 2);
}

// ---- The columns as the manual page and the docs give them

std::string source_file(const std::string& path) {
  // REACHBACK_SOURCE_DIR comes from the build, so the test does not depend on the directory it is
  // run in. A missing file reads as empty text and is reported with its path, but the test goes
  // on.
  std::ifstream in(std::string(REACHBACK_SOURCE_DIR) + "/" + path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << path;
  return text.str();
}

template <class Columns>
std::vector<std::string> names_of(const Columns& columns) {
  std::vector<std::string> names;
  for (const auto& column : columns) names.emplace_back(column.name);
  return names;
}

// The columns a subsection of the manual page names in bold (.B NAME, or the bold
// arguments of .BR), from its .SS line to the next: in a .TP list the bold words of each
// item's first line, else every bold word up to the text "one row per".
std::vector<std::string> manual_columns(const std::string& page, const std::string& subsection) {
  // If the subsection is missing, find gives npos and substr throws std::out_of_range, which fails
  // the test instead of comparing against an empty list.
  std::istringstream lines(page.substr(page.find(".SS " + subsection)));
  std::string line;
  std::getline(lines, line);
  std::vector<std::string> names;
  bool list = false, item = false;
  // The prefix .S ends the walk at the next subsection (.SS) as well as at the next section (.SH).
  while (std::getline(lines, line) && line.rfind(".S", 0) != 0) {
    // Once a .TP has been seen the subsection counts as a list to its end, so bold words in an
    // item's description are not taken for columns.
    list = list || line == ".TP";
    const bool bold = line.rfind(".B ", 0) == 0 || line.rfind(".BR ", 0) == 0;
    if (list ? item && bold : bold) {
      // .BR sets its arguments in bold and roman by turns, so every second word is skipped; in
      // `.BR lines ,` the comma is dropped. std::quoted keeps an argument in quotes together as
      // one word.
      std::istringstream words(line.substr(line.find(' ') + 1));
      bool bold_word = true;
      for (std::string word; words >> std::quoted(word); bold_word = !bold_word)
        if (bold_word) names.push_back(word);
    }
    // Tested after the words of the line have been taken, so a bold line that holds this text
    // still gives its names.
    if (!list && line.find("one row per") != std::string::npos) break;
    // Set last, so that during the next turn it tells whether the line before was a .TP, that is,
    // whether the line is the first of an item.
    item = line == ".TP";
  }
  return names;
}

// The quoted words of a recipe's list, `NAME = {...}` or `NAME <- c(...)`.
std::set<std::string> recipe_list(const std::string& text, const std::string& opening) {
  const std::size_t at = text.find(opening);
  EXPECT_NE(at, std::string::npos) << opening;
  // EXPECT does not stop the function, and substr at npos would throw, so a missing list is
  // reported once and returned as an empty set.
  if (at == std::string::npos) return {};
  const std::string list = text.substr(at, text.find_first_of(")}", at) - at);
  std::set<std::string> words;
  // Kept in a named variable because the regex iterator refers to it, as it does to `list`, for as
  // long as the loop runs.
  const std::regex quoted("\"([a-z0-9_]+)\"");
  for (auto word = std::sregex_iterator(list.begin(), list.end(), quoted); word != std::sregex_iterator(); ++word)
    words.insert((*word)[1]);
  return words;
}

TEST(StudyColumns, TheManualAndTheDocsHoldTheTablesColumns) {
  const std::string page = source_file("man/reachback-study.1");
  EXPECT_EQ(manual_columns(page, "The per-file table"), names_of(study::FILE_COLUMNS));
  EXPECT_EQ(manual_columns(page, "The per-length table"), names_of(study::LENGTH_COLUMNS));
  std::vector<std::string> histograms = names_of(study::HISTOGRAM_COLUMNS);  // reach, or reach_bits
  // The manual page describes both histograms in one subsection and names reach_bits right after
  // reach, so it is inserted there. These comparisons are of vectors: the order of the columns
  // counts, not just their names.
  histograms.insert(histograms.begin() + study::column(study::HISTOGRAM_COLUMNS, "reach") + 1, "reach_bits");
  EXPECT_EQ(manual_columns(page, "The histograms"), histograms);
  EXPECT_EQ(manual_columns(page, "The positions files"), names_of(study::POSITIONS_COLUMNS));

  // each name of one kind in every table, and the recipes' lists of kinds are the tables'
  std::map<std::string, study::Kind> kinds;
  // emplace keeps the kind seen first. A name met again in another table must have that same kind,
  // because the recipes pick a type by column name alone, whichever table they load.
  auto add = [&](const auto& columns) {
    for (const auto& column : columns) {
      const auto [at, fresh] = kinds.emplace(std::string(column.name), column.kind);
      EXPECT_TRUE(fresh || at->second == column.kind) << column.name << " has two kinds";
    }
  };
  add(study::FILE_COLUMNS);
  add(study::LENGTH_COLUMNS);
  add(study::HISTOGRAM_COLUMNS);
  add(study::HISTOGRAM_BITS_COLUMNS);
  add(study::POSITIONS_COLUMNS);
  std::map<study::Kind, std::set<std::string>> of_kind;
  // Turns the map around, from name to kind into kind to names, as sets. The order and repeats
  // within a recipe's list therefore do not matter, but a missing or an extra name does.
  for (const auto& [name, kind] : kinds) of_kind[kind].insert(name);
  // the manual page's recipes as plain text
  const std::string manual_recipes =
      std::regex_replace(std::regex_replace(page, std::regex(R"(\\\(dq)"), "\""), std::regex(R"(\\-)"), "-");
  // The roff escapes have to be undone first: \(dq stands for a double quote and \- for a minus,
  // and without them neither the quoted names nor the R arrow `<-` would be found. Both texts must
  // carry the pandas and the R recipe, so adding a column to a table means updating the lists in
  // both.
  for (const std::string& recipes : {source_file("docs/corpus.md"), manual_recipes}) {
    EXPECT_EQ(recipe_list(recipes, "TEXT = {"), of_kind[study::Kind::text]);
    EXPECT_EQ(recipe_list(recipes, "DECIMAL = {"), of_kind[study::Kind::decimal]);  // pandas
    EXPECT_EQ(recipe_list(recipes, "DECIMAL <- c("), of_kind[study::Kind::decimal]);  // R
    EXPECT_EQ(recipe_list(recipes, "COUNTS <- c("), of_kind[study::Kind::count]);    // R's doubles
  }
}

}  // namespace

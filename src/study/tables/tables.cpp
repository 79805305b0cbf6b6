// Study tables: headers, the rows made from figures, and the rows read back, all by the
// columns of columns.h.
#include "study/tables/tables.h"

#include <array>
#include <charconv>
#include <iterator>
#include <type_traits>

#include "chart/chart.h"
#include "study/tables/cells.h"
#include "study/tables/text.h"

namespace reachback::study {

namespace {

// Converts between figures, rows and tab-separated lines, with the arrays of columns.h giving each
// table's cells their order and names. A row made from figures gets its texts first, and its
// numbers are then parsed from those texts by the same functions that serve a saved line. A saved
// line goes through cells_of, which splits and unescapes it, before those functions run. They read
// cells in a deliberate order, because a number already read often bounds the next. TABLES is the
// list that table_of_header searches, so a table absent from it would not be recognised.
constexpr Table TABLES[] = {Table::files,          Table::lengths,          Table::histogram,
                            Table::histogram_bits, Table::positions,        Table::pooled_lengths,
                            Table::pooled_histogram, Table::pooled_histogram_bits};
constexpr std::size_t FILE_COLUMN_COUNT = std::size(FILE_COLUMNS);

// The tab is written once `out` holds something, which relies on the first column's name not being
// empty.
template <class Columns>
std::string header_of(const Columns& columns) {
  std::string out;
  for (const auto& column : columns) {
    if (!out.empty()) out += '\t';
    out += column.name;
  }
  return out + "\n";
}

// Where a per-file cell holds a value (columns.h): every cell of a file that codes
// something, no figure of one that was not studied.
bool holds_value(const FileColumn& column, const FileFigures& figures) {
  // file_row calls a column's text function just where this says true, so the function of a
  // `coded` column never meets a file with zero lines to divide by.
  switch (column.present) {
    case Present::always: return true;
    case Present::studied: return figures.studied();
    case Present::coded: return figures.studied() && figures.lines != 0;
  }
  return false;
}

// The numbers of a per-file row from its cells: the key first, then the others in the
// table's order, each read back or checked to be NA where no value exists.
void read_file_numbers(FileRow& row) {
  // The columns that are always present go first because row.ok() in the second pass judges by the
  // status.
  for (std::size_t k = 0; k < FILE_COLUMN_COUNT; ++k)
    if (FILE_COLUMNS[k].present == Present::always) FILE_COLUMNS[k].read(row, {row.cells[k], FILE_COLUMNS[k].name});
  for (std::size_t k = 0; k < FILE_COLUMN_COUNT; ++k) {
    const FileColumn& column = FILE_COLUMNS[k];
    const cells::Cell cell{row.cells[k], column.name};
    if (column.present == Present::always) continue;
    if (!row.ok())
      cells::read_na(cell, "the file was not studied");
    else if (column.present == Present::coded && !row.coded())
      cells::read_na(cell, "the file codes nothing");
    else
      column.read(row, cell);
  }
}

// Whether a file codes something is known once `lines` is read: no column that holds a
// value only then may come before it.
consteval bool lines_come_first() {
  for (std::size_t k = 0; k < column(FILE_COLUMNS, "lines"); ++k)
    if (FILE_COLUMNS[k].present == Present::coded) return false;
  return true;
}
// row.coded() takes an unread `lines` for 0. A `coded` column placed earlier would therefore be
// required to be NA even in a file that has lines, so such an order does not compile.
static_assert(lines_come_first());

// ---- The other tables' numbers, from their cells

constexpr auto LENGTH = [](std::string_view name) consteval { return column(LENGTH_COLUMNS, name); };
// Looks a column up by name at compile time. The same positions serve the histogram of bits, whose
// columns must therefore stand in the same order; "reach" finds the value column of both.
constexpr auto HISTOGRAM = [](std::string_view name) consteval { return column(HISTOGRAM_COLUMNS, name); };

// Joins a text to its column's name, for messages. The index is not checked, so the row must
// already have all its cells: cells_of verifies their number, and the fill functions resize first.
template <class Columns>
cells::Cell cell_of(const std::vector<std::string>& texts, const Columns& columns, std::size_t k) {
  return {texts[k], columns[k].name};
}

// Shared by the four readers below and above it that have a pair, so that all of them hold it to
// the same bounds.
void read_pair(const cells::Cell& state_bits, const cells::Cell& order, unsigned& bits_read, unsigned& order_read) {
  bits_read = static_cast<unsigned>(cells::read_whole(state_bits, STATE_BITS_MIN, STATE_BITS_MAX));
  order_read = static_cast<unsigned>(cells::read_whole(order, 0, ORDER_MAX));
}

void read_length_numbers(LengthRow& row, const Limits& limits) {
  auto cell = [&](std::size_t k) { return cell_of(row.cells, LENGTH_COLUMNS, k); };
  row.file = row.cells[LENGTH("file")];
  read_pair(cell(LENGTH("state_bits")), cell(LENGTH("order")), row.state_bits, row.order);
  row.window_length = static_cast<unsigned>(cells::read_whole(cell(LENGTH("window_length")), 1, LENGTH_CAP));
  row.lines = cells::read_whole(cell(LENGTH("lines")), 1, cells::COUNT_MAX);
  // `lines` has to be read before this, as it is the upper bound: with 12 lines, 13 flagged is out
  // of range.
  row.flagged = cells::read_whole(cell(LENGTH("flagged")), 0, row.lines);
  row.mean_reach = cells::read_decimal(cell(LENGTH("mean_reach")), 0, limits.cap);
  row.mean_reach_bits = cells::read_decimal(cell(LENGTH("mean_reach_bits")), 0, cells::bits_max(limits.cap));
  // Each percentile is the lower bound of the next, so these four must stay in rising order. With
  // p10 at 3 and the median at 7, a p90 of 5 is refused, because it has to lie between 7 and the
  // cap.
  row.p10 = static_cast<std::uint32_t>(cells::read_whole(cell(LENGTH("p10_reach")), 0, limits.cap));
  row.median = static_cast<std::uint32_t>(cells::read_whole(cell(LENGTH("median_reach")), row.p10, limits.cap));
  row.p90 = static_cast<std::uint32_t>(cells::read_whole(cell(LENGTH("p90_reach")), row.median, limits.cap));
  row.max = static_cast<std::uint32_t>(cells::read_whole(cell(LENGTH("max_reach")), row.p90, limits.cap));
}

// row.in_bits must be set before the call: it picks both the column names used in messages and the
// ceiling of the value.
void read_histogram_numbers(HistogramRow& row, const Limits& limits) {
  const auto& columns = row.in_bits ? HISTOGRAM_BITS_COLUMNS : HISTOGRAM_COLUMNS;
  auto cell = [&](std::size_t k) { return cell_of(row.cells, columns, k); };
  row.file = row.cells[HISTOGRAM("file")];
  read_pair(cell(HISTOGRAM("state_bits")), cell(HISTOGRAM("order")), row.state_bits, row.order);
  row.window_length = static_cast<unsigned>(cells::read_whole(cell(HISTOGRAM("window_length")), 1, LENGTH_CAP));
  // A value in whole bits is bounded by the bits that the cap can cost, a reach by the cap itself.
  const std::uint64_t most = row.in_bits ? static_cast<std::uint64_t>(cells::bits_max(limits.cap)) : limits.cap;
  row.value = static_cast<std::uint32_t>(cells::read_whole(cell(HISTOGRAM("reach")), 0, most));
  row.lines = cells::read_whole(cell(HISTOGRAM("lines")), 1, cells::COUNT_MAX);
}

constexpr auto POOLED_LENGTH = [](std::string_view name) consteval { return column(POOLED_LENGTH_COLUMNS, name); };
constexpr auto POOLED_HISTOGRAM = [](std::string_view name) consteval {
  return column(POOLED_HISTOGRAM_COLUMNS, name);
};

// a * b, or SUM_MAX + 1 where that passes SUM_MAX: a bound on a sum over lines
std::uint64_t bound_of(std::uint64_t a, std::uint64_t b) {
  // Divides before it multiplies, so the product is formed only when it fits. Were SUM_MAX 100 and
  // b 4, the quotient would be 25: a = 25 gives 100, while a = 26 gives 101 without multiplying.
  // The test of b keeps the division from meeting zero.
  return b != 0 && a > cells::SUM_MAX / b ? cells::SUM_MAX + 1 : a * b;
}

void read_pooled_length_numbers(PooledLengthRow& row, const Limits& limits) {
  auto cell = [&](std::size_t k) { return cell_of(row.cells, POOLED_LENGTH_COLUMNS, k); };
  read_pair(cell(POOLED_LENGTH("state_bits")), cell(POOLED_LENGTH("order")), row.state_bits, row.order);
  row.window_length = static_cast<unsigned>(cells::read_whole(cell(POOLED_LENGTH("window_length")), 1, LENGTH_CAP));
  // At least 1, which also makes it fit to be the divisor of the mean below.
  row.files = cells::read_whole(cell(POOLED_LENGTH("files")), 1, cells::SUM_MAX);
  // every file of a length has a line there, and none more than a file holds
  row.lines = cells::read_whole(cell(POOLED_LENGTH("lines")), row.files,
                                std::min(cells::SUM_MAX, bound_of(row.files, cells::COUNT_MAX)));
  row.flagged = cells::read_whole(cell(POOLED_LENGTH("flagged")), 0, row.lines);
  // No line reaches further than the cap, so 10 lines under a cap of 50 can add up to 500 at most.
  row.reach_sum = cells::read_whole(cell(POOLED_LENGTH("reach_sum")), 0, std::min(cells::SUM_MAX, bound_of(row.lines, limits.cap)));
  // The cost sum counts in 1/256 of a bit, the same scale that fill_length_row divides out, so the
  // bound in bits is multiplied by 256.
  const auto cost_max = static_cast<std::uint64_t>(cells::bits_max(limits.cap)) * 256;
  row.reach_cost_sum =
      cells::read_whole(cell(POOLED_LENGTH("reach_cost_sum")), 0, std::min(cells::SUM_MAX, bound_of(row.lines, cost_max)));
  // the most lines of one file: at least their mean over the files, at most them all
  const std::uint64_t mean_up = row.lines / row.files + (row.lines % row.files != 0 ? 1 : 0);
  // With 10 lines in 3 files, the mean rounds up to 4, so some file has at least 4. The other two
  // files hold at least one line each, which leaves at most 10 - 2 = 8 for the top one. The
  // subtraction cannot wrap, as `lines` was read with `files` as its minimum.
  row.top_lines = cells::read_whole(cell(POOLED_LENGTH("top_lines")), mean_up,
                                    std::min({row.lines, cells::COUNT_MAX, row.lines - (row.files - 1)}));
  row.top_file = row.cells[POOLED_LENGTH("top_file")];
  // There is at least one file in the row, so there must be a top one to name.
  if (row.top_file.empty()) cells::wrong(cell(POOLED_LENGTH("top_file")), "the file with the most lines");
}

void read_pooled_histogram_numbers(HistogramRow& row, const Limits& limits) {
  const auto& columns = row.in_bits ? POOLED_HISTOGRAM_BITS_COLUMNS : POOLED_HISTOGRAM_COLUMNS;
  auto cell = [&](std::size_t k) { return cell_of(row.cells, columns, k); };
  row.file.clear();
  read_pair(cell(POOLED_HISTOGRAM("state_bits")), cell(POOLED_HISTOGRAM("order")), row.state_bits, row.order);
  row.window_length = static_cast<unsigned>(cells::read_whole(cell(POOLED_HISTOGRAM("window_length")), 1, LENGTH_CAP));
  const std::uint64_t most = row.in_bits ? static_cast<std::uint64_t>(cells::bits_max(limits.cap)) : limits.cap;
  row.value = static_cast<std::uint32_t>(cells::read_whole(cell(POOLED_HISTOGRAM("reach")), 0, most));
  // The limit is SUM_MAX, not the COUNT_MAX of a single file's histogram, because these lines are
  // summed over the corpus.
  row.lines = cells::read_whole(cell(POOLED_HISTOGRAM("lines")), 1, cells::SUM_MAX);
}

}  // namespace

// ---- Headers

std::string header_line(Table table) {
  switch (table) {
    case Table::files: return header_of(FILE_COLUMNS);
    case Table::lengths: return header_of(LENGTH_COLUMNS);
    case Table::histogram: return header_of(HISTOGRAM_COLUMNS);
    case Table::histogram_bits: return header_of(HISTOGRAM_BITS_COLUMNS);
    case Table::positions: return header_of(POSITIONS_COLUMNS);
    case Table::pooled_lengths: return header_of(POOLED_LENGTH_COLUMNS);
    case Table::pooled_histogram: return header_of(POOLED_HISTOGRAM_COLUMNS);
    case Table::pooled_histogram_bits: return header_of(POOLED_HISTOGRAM_BITS_COLUMNS);
  }
  // Reached just for a value that none of the cases names.
  return {};
}

std::optional<Table> table_of_header(std::string_view line) {
  // asked of every line a table read back holds: the headers made once
  static const auto heads = [] {
    std::array<std::string, std::size(TABLES)> made;
    for (std::size_t k = 0; k < std::size(TABLES); ++k) made[k] = header_line(TABLES[k]);
    return made;
  }();
  // The headers were made with a final newline and `line` is expected without one, so the last
  // character is left out of the comparison. The match is exact: a header with a column renamed,
  // missing or added is not recognised, and neither is a row of data.
  for (std::size_t k = 0; k < std::size(TABLES); ++k)
    if (line == std::string_view(heads[k]).substr(0, heads[k].size() - 1)) return TABLES[k];
  return std::nullopt;
}

const char* table_name(Table table) {
  switch (table) {
    case Table::files: return "files table";
    case Table::lengths: return "lengths table";
    case Table::histogram: return "histogram";
    case Table::histogram_bits: return "histogram of bits";
    case Table::positions: return "positions table";
    case Table::pooled_lengths: return "pooled lengths table";
    case Table::pooled_histogram: return "pooled histogram";
    case Table::pooled_histogram_bits: return "pooled histogram of bits";
  }
  return "";
}

bool is_pooled(Table table) {
  return table == Table::pooled_lengths || table == Table::pooled_histogram || table == Table::pooled_histogram_bits;
}

// ---- Rows from figures

FileRow file_row(const std::string& file, const FileFigures& figures) {
  // Where no value exists the cell becomes NA and the column's text function is not called.
  FileRow row;
  row.cells.reserve(FILE_COLUMN_COUNT);
  const FileSource source{file, figures};
  for (const FileColumn& column : FILE_COLUMNS)
    row.cells.push_back(holds_value(column, figures) ? column.text(source) : std::string(cells::NA));
  // The numbers are parsed from the texts just made, not copied from the figures, so a mean here
  // is already rounded to its written decimals, exactly as it would be after a save and a read.
  read_file_numbers(row);
  return row;
}

namespace {

// `text` into `cell`, in the room it has
void set(std::string& cell, std::string_view text) { cell.assign(text.data(), text.size()); }

void set_integer(std::string& cell, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room. It writes no
  // terminator; the length comes from its end pointer.
  char digits[24];
  set(cell, std::string_view(digits, static_cast<std::size_t>(std::to_chars(digits, digits + 24, value).ptr - digits)));
}

// Takes the ratio undivided, as two integers, so that nothing is rounded before the text is
// written.
void set_decimal(std::string& cell, chart::Wide numerator, chart::Wide denominator) {
  char text[chart::RATIO_TEXT_MAX];
  set(cell, std::string_view(text, chart::ratio_into(text, numerator, denominator, cells::DECIMAL_PLACES)));
}

}  // namespace

// Made for a row that is used again and again: the cells are overwritten in place. Without
// `with_numbers` only the cells change, and the number fields and row.file keep whatever the last
// use left in them, so they must not be read then.
void fill_length_row(LengthRow& row, const std::string& file, const FileFigures& f, const LengthFigures& band,
                     bool with_numbers) {
  row.cells.resize(std::size(LENGTH_COLUMNS));
  // Taken after the resize, which may move the cells; nothing below may change their number while
  // this pointer is in use.
  std::string* const cell = row.cells.data();
  set(cell[LENGTH("file")], file);
  set_integer(cell[LENGTH("state_bits")], f.pair.state_bits);
  set_integer(cell[LENGTH("order")], f.pair.order);
  set_integer(cell[LENGTH("window_length")], band.window_length);
  set_integer(cell[LENGTH("lines")], band.lines);
  set_integer(cell[LENGTH("flagged")], band.flagged);
  // lines >= 1: both means exist
  set_decimal(cell[LENGTH("mean_reach")], band.reach_sum, band.lines);
  // Turns cost units into bits per line: 4 lines with a cost sum of 2560 give 2560 / 1024, a mean
  // of 2.5 bits. `lines` is widened before the multiplication, so the product is formed in the
  // wide type.
  set_decimal(cell[LENGTH("mean_reach_bits")], band.reach_cost_sum, chart::Wide{band.lines} * 256);
  set_integer(cell[LENGTH("p10_reach")], band.p10);
  set_integer(cell[LENGTH("median_reach")], band.median);
  set_integer(cell[LENGTH("p90_reach")], band.p90);
  set_integer(cell[LENGTH("max_reach")], band.max);
  if (with_numbers) read_length_numbers(row, Limits{f.cap});
}

void fill_histogram_row(HistogramRow& row, const std::string& file, const FileFigures& f,
                        const HistogramEntry& entry, bool in_bits, bool with_numbers) {
  // Set even when no numbers are asked for, and before they are read, since read_histogram_numbers
  // chooses its columns and ceiling by it.
  row.in_bits = in_bits;
  // One size serves both kinds of histogram, as one set of positions does.
  row.cells.resize(std::size(HISTOGRAM_COLUMNS));
  std::string* const cell = row.cells.data();
  set(cell[HISTOGRAM("file")], file);
  set_integer(cell[HISTOGRAM("state_bits")], f.pair.state_bits);
  set_integer(cell[HISTOGRAM("order")], f.pair.order);
  set_integer(cell[HISTOGRAM("window_length")], entry.window_length);
  set_integer(cell[HISTOGRAM("reach")], entry.value);
  set_integer(cell[HISTOGRAM("lines")], entry.lines);
  if (with_numbers) read_histogram_numbers(row, Limits{f.cap});
}

// The way to a row's numbers without making or parsing any text. The figures are copied straight
// in, with none of the range checks that reading cells brings.
void histogram_numbers(HistogramRow& row, const std::string& file, const FileFigures& f,
                       const HistogramEntry& entry, bool in_bits) {
  // Emptied so that a reused row cannot carry the texts of an earlier entry beside the new
  // numbers.
  row.cells.clear();
  // Consecutive entries usually share a file, and the comparison spares writing the same name
  // again.
  if (row.file != file) row.file = file;
  row.state_bits = f.pair.state_bits;
  row.order = f.pair.order;
  row.in_bits = in_bits;
  row.window_length = entry.window_length;
  row.value = entry.value;
  row.lines = entry.lines;
}

std::vector<LengthRow> length_rows(const std::string& file, const FileFigures& f) {
  std::vector<LengthRow> rows(f.by_length.size());
  // Row k comes from band k, so the rows keep the order of by_length; a file with no bands gives
  // an empty list.
  for (std::size_t k = 0; k < rows.size(); ++k) fill_length_row(rows[k], file, f, f.by_length[k], true);
  return rows;
}

std::vector<HistogramRow> histogram_rows(const std::string& file, const FileFigures& f, bool in_bits) {
  // The flag that picks the entries is also passed on to each row, so values in bits are never
  // checked as reaches.
  const std::vector<HistogramEntry>& entries = in_bits ? f.bits_histogram : f.reach_histogram;
  std::vector<HistogramRow> rows(entries.size());
  for (std::size_t k = 0; k < rows.size(); ++k) fill_histogram_row(rows[k], file, f, entries[k], in_bits, true);
  return rows;
}

std::string tsv_line(const std::vector<std::string>& cells) {
  std::string out;
  append_tsv_line(out, cells);
  return out;
}

// Adds to what `out` already holds, so a caller can gather many lines in one string. Fields are
// escaped here, while the cells themselves stay unescaped.
void append_tsv_line(std::string& out, const std::vector<std::string>& cells) {
  for (std::size_t k = 0; k < cells.size(); ++k) {
    // Goes by the index, not by whether `out` is empty: `out` may hold earlier lines, and an empty
    // first cell still needs its tab after it.
    if (k != 0) out += '\t';
    append_field(out, cells[k]);
  }
  out += '\n';
}

// ---- Rows read back

namespace {

// The cells of one line: its fields, split at tabs, the text columns unescaped.
template <class Columns>
std::vector<std::string> cells_of(std::string_view line, const Columns& columns) {
  // Comes from the array's type, so `columns` must be a built-in array and not a pointer to one.
  constexpr std::size_t COUNT = std::extent_v<Columns>;
  std::vector<std::string> cells;
  cells.reserve(COUNT);
  // Empty fields are kept: two tabs in a row enclose an empty cell, a tab at the end adds one, and
  // an empty line yields a single empty cell.
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    cells.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  // Checked before any cell is used, because the loop below and the readers index the cells by
  // column without looking at their number.
  if (cells.size() != COUNT)
    throw files::ParseError{0, "expected " + std::to_string(COUNT) + " fields, found " + std::to_string(cells.size())};
  std::string raw;
  // Unescaping waits until the line is split, so a tab that it brings into a text is not taken for
  // a separator.
  for (std::size_t k = 0; k < COUNT; ++k) {
    if (columns[k].kind != Kind::text) continue;
    if (!unescape_field(cells[k], raw))
      throw files::ParseError{0, "column " + std::string(columns[k].name) + ": '" + for_terminal(cells[k]) +
                                     "' is not a text as the study escapes it"};
    cells[k] = raw;
  }
  return cells;
}

}  // namespace

FileRow read_file_row(std::string_view line) {
  FileRow row;
  row.cells = cells_of(line, FILE_COLUMNS);
  // No limits are needed, unlike for the other tables: each column's read function is given the
  // row as read so far.
  read_file_numbers(row);
  return row;
}

LengthRow read_length_row(std::string_view line, const Limits& limits) {
  LengthRow row;
  row.cells = cells_of(line, LENGTH_COLUMNS);
  // A length row has no cap among its fields, so the caller supplies the one that bounds its
  // reaches.
  read_length_numbers(row, limits);
  return row;
}

PooledLengthRow read_pooled_length_row(std::string_view line, const Limits& limits) {
  PooledLengthRow row;
  row.cells = cells_of(line, POOLED_LENGTH_COLUMNS);
  read_pooled_length_numbers(row, limits);
  return row;
}

HistogramRow read_pooled_histogram_row(std::string_view line, bool in_bits, const Limits& limits) {
  HistogramRow row;
  // Has to come before the numbers are read, because the reader picks the columns and the value's
  // ceiling by it.
  row.in_bits = in_bits;
  row.pooled = true;
  // Both pooled histograms are split by this one array, so they must agree in the number of
  // columns and in which of them are texts. The reader then names the columns of the right table
  // in its messages.
  row.cells = cells_of(line, POOLED_HISTOGRAM_COLUMNS);
  read_pooled_histogram_numbers(row, limits);
  return row;
}

HistogramRow read_histogram_row(std::string_view line, bool in_bits, const Limits& limits) {
  HistogramRow row;
  row.in_bits = in_bits;
  // Splits either kind by the same array, as above; `pooled` keeps its default of false, and the
  // file name comes from the cells.
  row.cells = cells_of(line, HISTOGRAM_COLUMNS);
  read_histogram_numbers(row, limits);
  return row;
}

}  // namespace reachback::study

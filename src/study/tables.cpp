/*
 * Turns the figures of a file into rows of text cells, writes those rows as tab-separated lines or
 * as padded columns, and parses saved tables back into rows. Both ways in meet at read_numbers,
 * which fills a row's numeric fields from its cells: file_row and length_rows call it on cells
 * they have just written, read_table on cells it has just split and unescaped. Cells stay
 * unescaped in memory; escaping is done on output. Cells are found by position, so the two column
 * lists, the builders and read_numbers must keep the same order.
 */
#include <algorithm>
#include <cstdlib>

#include "chart/chart.h"
#include "study/tables.h"

namespace reachback::study {

// A value that does not exist (a file that codes nothing has no mean) is written so.
constexpr const char* NA = "NA";

// read_numbers takes lines, mean_window and mean_reach from positions 2, 6 and 8 of this list, and
// file_row fills the cells in this order. A column put in the middle shifts those indices. The
// names also form the header that read_table compares exactly, so renaming one makes tables saved
// earlier unreadable.
const std::vector<std::string> FILE_COLUMNS = {
    "file",         "bytes",     "lines",     "cl_bits", "mncl",   "mxcl",
    "mean_window",  "flagged",   "mean_reach", "median_reach", "p99_reach", "max_reach",
    "capped",       "reaching_window", "reaching_pct", "mean_excess", "cap"};
const std::vector<std::string> LENGTH_COLUMNS = {"file",       "window_length", "lines",        "flagged",  "mean_reach",
                                                 "p10_reach", "median_reach",  "p90_reach", "max_reach"};

std::string mean_text(std::int64_t numerator, std::uint64_t denominator) {
  return denominator == 0 ? NA : chart::ratio(numerator, denominator, 3);
}

namespace {

std::string integer(std::uint64_t value) { return std::to_string(value); }

// The numbers the picture draws, read back from a row's own texts, so that a row read
// from a saved table draws exactly as the row it was written from. A saved table may have
// been edited or damaged: each number is checked against what the study can write, so
// that nothing drawn from it runs away (a window length of four billion would be a loop
// of four billion steps).
struct CellError {
  // Carries no line number, since the cell readers know only their column; read_table catches it
  // and adds the line in a TableError.
  std::string what;
};

// Tests the half-open range [from, to). An empty range is false, which is how mean refuses "12."
// and ".5".
bool all_digits(const std::string& text, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t k = from; k < to; ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  return true;
}

// A whole number from low to high, as the tables write it: decimal digits only.
std::uint64_t whole(const std::string& text, const char* column, std::uint64_t low, std::uint64_t high) {
  // The largest text of 19 digits, 9999999999999999999, is still below 2^64, so strtoull cannot
  // overflow here. Signs and spaces, which strtoull would take, are already refused by all_digits.
  if (all_digits(text, 0, text.size()) && text.size() <= 19) {
    const std::uint64_t value = std::strtoull(text.c_str(), nullptr, 10);
    if (value >= low && value <= high) return value;
  }
  throw CellError{"column " + std::string(column) + ": expected a whole number from " + integer(low) + " to " +
                  integer(high) + ", found '" + chart::shown(text) + "'"};
}

// A mean from 0 to high, as the tables write it ("12.345"); NA exactly where the row
// holds no lines.
double mean(const std::string& text, const char* column, double high, bool exists) {
  // The 0 returned for NA is only a filler: FileRow's coded flag tells it from a real mean of 0.
  if (!exists) {
    if (text == NA) return 0;
    throw CellError{"column " + std::string(column) + ": expected NA for no lines, found '" + chart::shown(text) + "'"};
  }
  const std::size_t point = text.find('.');
  // Without a point the whole text must be digits; with one, both sides must be. A second point
  // falls into the right-hand side and fails there, and so do exponents, signs and "nan", so no
  // lower bound needs testing below.
  const bool decimal = point == std::string::npos ? all_digits(text, 0, text.size())
                                                  : all_digits(text, 0, point) && all_digits(text, point + 1, text.size());
  if (decimal && text.size() <= 24) {
    const double value = std::strtod(text.c_str(), nullptr);
    if (value <= high) return value;
  }
  throw CellError{"column " + std::string(column) + ": expected a mean from 0 to " + chart::number(high, 0) +
                  ", found '" + chart::shown(text) + "'"};
}

void read_numbers(FileRow& row) {
  // Read before the means, because lines decides whether they must be numbers or NA.
  row.lines = whole(row.cells[2], "lines", 0, model::coded_count(UINT32_MAX));
  row.coded = row.lines != 0;
  row.mean_window = mean(row.cells[6], "mean_window", coder::WINDOW_LIMIT, row.coded);
  row.mean_reach = mean(row.cells[8], "mean_reach", CAP_MAX, row.coded);
}

void read_numbers(LengthRow& row) {
  row.file = row.cells[0];
  row.window_length = static_cast<unsigned>(whole(row.cells[1], "window_length", 1, LENGTH_CAP));
  // A length row stands for at least one line, so its mean always exists and NA is refused in the
  // next cell read.
  row.lines = whole(row.cells[2], "lines", 1, model::coded_count(UINT32_MAX));
  row.mean_reach = mean(row.cells[4], "mean_reach", CAP_MAX, true);
  row.p10 = static_cast<std::uint32_t>(whole(row.cells[5], "p10_reach", 0, CAP_MAX));
  row.median = static_cast<std::uint32_t>(whole(row.cells[6], "median_reach", 0, CAP_MAX));
  row.p90 = static_cast<std::uint32_t>(whole(row.cells[7], "p90_reach", 0, CAP_MAX));
}

}  // namespace

FileRow file_row(const std::string& file, const FileFigures& f) {
  const bool coded = f.lines != 0;
  // For the median, p99 and maximum, which would otherwise show a number for a file with no lines.
  // The means need no such help: mean_text gives NA for a denominator of 0.
  auto when_coded = [&](std::uint64_t value) { return coded ? integer(value) : std::string(NA); };
  FileRow row;
  // Must follow FILE_COLUMNS cell by cell. The share of lines reaching the window is scaled by 100
  // before the division, so 1 line of 8 becomes 100 / 8, "12.500".
  row.cells = {file,
               integer(f.bytes),
               integer(f.lines),
               std::to_string(f.cl_bits),
               std::to_string(f.mncl),
               std::to_string(f.mxcl),
               mean_text(static_cast<std::int64_t>(f.window_sum), f.lines),
               integer(f.flagged),
               mean_text(static_cast<std::int64_t>(f.reach_sum), f.lines),
               when_coded(f.median_reach),
               when_coded(f.p99_reach),
               when_coded(f.max_reach),
               integer(f.capped),
               integer(f.reaching_window),
               mean_text(static_cast<std::int64_t>(100 * f.reaching_window), f.lines),
               mean_text(f.excess_sum, f.lines),
               integer(f.cap)};
  read_numbers(row);
  return row;
}

// Keeps the order of by_length. A band with zero lines must not occur there: read_numbers accepts
// no length row below one line and would throw.
std::vector<LengthRow> length_rows(const std::string& file, const FileFigures& f) {
  std::vector<LengthRow> rows;
  for (const LengthFigures& band : f.by_length) {
    LengthRow row;
    row.cells = {file,
                 integer(band.window_length),
                 integer(band.lines),
                 integer(band.flagged),
                 mean_text(static_cast<std::int64_t>(band.reach_sum), band.lines),
                 integer(band.p10),
                 integer(band.median),
                 integer(band.p90),
                 integer(band.max)};
    read_numbers(row);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string escape_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (const char c : field) {
    // The backslash has to be escaped too, or a name holding a backslash followed by t would come
    // back as a tab.
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t k = 0; k < field.size(); ++k) {
    // A lone backslash at the very end is kept as it is; the test also stops the switch below from
    // reading past the field.
    if (field[k] != '\\' || k + 1 == field.size()) {
      out += field[k];
      continue;
    }
    // Moves past the second character of the pair, so that it is not looked at again: two
    // backslashes and a t give one backslash and a t, not a tab.
    switch (field[++k]) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:  // not one of ours: kept as it stands
        out += '\\';
        out += field[k];
    }
  }
  return out;
}

namespace {

std::string header(const std::vector<std::string>& columns) {
  std::string out;
  for (std::size_t k = 0; k < columns.size(); ++k) out += (k != 0 ? "\t" : "") + columns[k];
  return out + "\n";
}

template <class Row>
std::string table_tsv(const std::vector<std::string>& columns, const std::vector<Row>& rows) {
  std::string out = header(columns);
  for (const Row& row : rows) {
    for (std::size_t k = 0; k < row.cells.size(); ++k) {
      if (k != 0) out += '\t';
      out += escape_field(row.cells[k]);
    }
    out += '\n';
  }
  return out;
}

// Row cannot be deduced from the arguments, so callers name it; it also selects the read_numbers
// overload.
template <class Row>
std::vector<Row> read_table(std::string_view text, const std::vector<std::string>& columns) {
  const std::string head = header(columns);
  std::vector<Row> rows;
  std::uint64_t number = 0;
  bool seen_header = false;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    // A last line without its line end is refused, since a number cut from 12345 to 123 would
    // otherwise pass as a valid cell.
    if (end == std::string_view::npos) throw TableError{number, "the table is cut off in the middle of a line"};
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // Compared without the line end, which was cut from line above. Headers repeated further down
    // are skipped, so whole tables can be joined end to end.
    if (line == std::string_view(head).substr(0, head.size() - 1)) {  // a header, maybe repeated
      seen_header = true;
      continue;
    }
    if (!seen_header) throw TableError{number, "expected the header line '" + head.substr(0, head.size() - 1) + "'"};
    Row row;
    // Splitting comes before unescaping: a raw tab is always a separator here, as one inside a
    // field was written as an escape. A tab at the end of the line gives a last empty field, and
    // an empty line gives one empty field.
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      row.cells.push_back(unescape_field(line.substr(start, tab == std::string_view::npos ? tab : tab - start)));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    // Must precede read_numbers, which indexes the cells without checking how many there are.
    if (row.cells.size() != columns.size())
      throw TableError{number, "expected " + std::to_string(columns.size()) + " fields, found " +
                                   std::to_string(row.cells.size())};
    try {
      read_numbers(row);
    } catch (const CellError& error) {
      throw TableError{number, error.what};
    }
    rows.push_back(std::move(row));
  }
  // Reached without a header only when the text is empty, as a first line that is not the header
  // has already thrown; the line named is then 0 + 1 = 1.
  if (!seen_header) throw TableError{number + 1, "the table is empty: no header line"};
  return rows;
}

// A name for a terminal: escaped as in the tables, and the other control bytes as \xNN,
// so that a name cannot move the cursor or clear the screen.
std::string for_terminal(const std::string& name) {
  std::string out;
  for (const char c : escape_field(name)) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes; as
    // unsigned they are left alone, so UTF-8 names survive.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\x";
      // High half first, then low: byte 0x1b gives digits 1 and 11, written \x1b.
      out += HEX[byte >> 4];
      out += HEX[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string file_table_tsv(const std::vector<FileRow>& rows) { return table_tsv(FILE_COLUMNS, rows); }
std::string length_table_tsv(const std::vector<LengthRow>& rows) { return table_tsv(LENGTH_COLUMNS, rows); }

std::vector<FileRow> read_file_table(std::string_view text) { return read_table<FileRow>(text, FILE_COLUMNS); }
std::vector<LengthRow> read_length_table(std::string_view text) {
  return read_table<LengthRow>(text, LENGTH_COLUMNS);
}

// Goes over the lines twice, since no line can be padded before the widest cell of its column is
// known. The header counts as a line. Rows must hold at least one cell and no more than
// FILE_COLUMNS has names.
std::string file_table_text(const std::vector<FileRow>& rows) {
  std::vector<std::vector<std::string>> cells;
  cells.push_back(FILE_COLUMNS);
  for (const FileRow& row : rows) {
    cells.push_back(row.cells);
    // Replaced before the widths are measured, because escapes make a name longer.
    cells.back()[0] = for_terminal(row.cells[0]);
  }
  std::vector<std::size_t> widths(FILE_COLUMNS.size(), 0);
  for (const auto& line : cells)
    for (std::size_t k = 0; k < line.size(); ++k) widths[k] = std::max(widths[k], line[k].size());
  std::string out;
  for (const auto& line : cells) {
    for (std::size_t k = 0; k < line.size(); ++k) {
      const std::size_t pad = widths[k] - line[k].size();
      if (k == 0) {
        out += line[k];  // names to the left, numbers to the right
        out.append(pad, ' ');
      } else {
        // Two spaces part the columns, and the padding comes on top: "42" in a column 5 wide gets
        // 2 + 3 spaces before it.
        out.append(2 + pad, ' ');
        out += line[k];
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace reachback::study

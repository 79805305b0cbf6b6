// Study tables: the engine's figures as the rows of the study's tables, written as lines
// of tab-separated values and read back from such lines, every cell checked against what
// the study writes. This header is the tables' interface; the room includes only the
// engine's figures below it, and the file layer's ParseError.
//
// Read me first:
//  - Each table's columns are defined once, in columns.h: the header lines, the rows and
//    their reading come from that list.
//  - One line per row, fields separated by tabs, a header line first. Text fields (file,
//    status) are escaped as text.h says, so the tables are valid UTF-8 and hold no quote;
//    numbers are plain decimal, "NA" where a value does not exist.
//  - Means and bits have three decimals, an exact half rounded up; bits are cost units
//    / 256. A row made here and the same row read back give the same numbers, taken from
//    the same texts, so whatever draws rows draws saved tables exactly as it drew these.
//
// The room's files:
//   tables.*      this interface: headers, rows from figures, rows read back
//   columns.h     every column of every table, once
//   pool.*        the pooled tables: a corpus's figures added up, and their rows
//   rows.h        one row of each table, as its texts and its numbers
//   cells.*       one cell, written from a number and read back checked
//   aligned.*     the per-file table aligned for a terminal
//   text.*        names as the tables, a terminal and the positions files hold them;
//                 display widths (widths.inc, made by scripts/unicode_widths.py)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/lines.h"
#include "study/engine/figures.h"
#include "study/tables/columns.h"
#include "study/tables/pool.h"
#include "study/tables/rows.h"

namespace reachback::study {

enum class Table {
  files, lengths, histogram, histogram_bits, positions,
  pooled_lengths, pooled_histogram, pooled_histogram_bits  // summed over the files (pool.h)
};
bool is_pooled(Table table);

// "file\tstate_bits\t...\n"
std::string header_line(Table table);
// The table whose header line (without its line end) this is.
std::optional<Table> table_of_header(std::string_view line);
const char* table_name(Table table);  // "files table", "lengths table", ...

// ---- Rows from figures

// One row per pair for the per-file table, whether the file was studied or not.
FileRow file_row(const std::string& file, const FileFigures& figures);
// One row of the other tables, made in `row` (whose cells keep their room from row to
// row: a corpus makes millions of them); its numbers too, read from its cells, where
// `with_numbers` (what draws the row needs them, its table only the cells).
void fill_length_row(LengthRow& row, const std::string& file, const FileFigures& figures,
                     const LengthFigures& band, bool with_numbers);
void fill_histogram_row(HistogramRow& row, const std::string& file, const FileFigures& figures,
                        const HistogramEntry& entry, bool in_bits, bool with_numbers);
// The numbers of that row with no cells, where only the picture takes it: the same
// integers as reading back its cells would give.
void histogram_numbers(HistogramRow& row, const std::string& file, const FileFigures& figures,
                       const HistogramEntry& entry, bool in_bits);
// All the rows that the figures hold for the other tables (empty where not asked for).
std::vector<LengthRow> length_rows(const std::string& file, const FileFigures& figures);
std::vector<HistogramRow> histogram_rows(const std::string& file, const FileFigures& figures, bool in_bits);

// A row's cells as one line of the table, its line end included; append_tsv_line adds
// it to `out`.
std::string tsv_line(const std::vector<std::string>& cells);
void append_tsv_line(std::string& out, const std::vector<std::string>& cells);

// ---- Rows read back

// What the other tables' rows are checked against: the cap of the files table (every
// file row holds the same one).
struct Limits {
  std::uint32_t cap = CAP_MAX;
};

// One line (without its line end) of each table; throws files::ParseError (line 0: the
// caller knows which), which says which column, and why.
FileRow read_file_row(std::string_view line);
LengthRow read_length_row(std::string_view line, const Limits& limits);
HistogramRow read_histogram_row(std::string_view line, bool in_bits, const Limits& limits);
PooledLengthRow read_pooled_length_row(std::string_view line, const Limits& limits);
HistogramRow read_pooled_histogram_row(std::string_view line, bool in_bits, const Limits& limits);

}  // namespace reachback::study

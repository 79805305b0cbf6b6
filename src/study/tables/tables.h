// Study tables: the rows of rows.h made from a file's figures, written as lines of
// tab-separated values, and read back from such lines with every column checked against
// what the study writes.
//
// Read me first:
//  - Each table's columns are listed once, below; code reaches a cell by its column's
//    name (column(FILE_COLUMNS, "mean_reach")), which the compiler checks.
//  - One line per row, fields separated by tabs, a header line first. Text fields (file,
//    status) are escaped as text.h says, so the tables are valid UTF-8 and hold no quote;
//    numbers are plain decimal, "NA" where a value does not exist.
//  - Means and bits have three decimals, an exact half rounded up; bits are cost units
//    / 256. A row made here and the same row read back give the same numbers, taken from
//    the same texts, so whatever draws rows draws saved tables exactly as it drew these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/lines.h"
#include "study/engine/figures.h"
#include "study/tables/rows.h"

namespace reachback::study {

// ---- Columns

inline constexpr std::array<std::string_view, 23> FILE_COLUMNS = {
    "file",           "state_bits",      "order",          "bytes",        "lines",     "cl_bits",
    "mncl",           "mxcl",            "mean_window",    "flagged",      "mean_reach", "median_reach",
    "p99_reach",      "max_reach",       "mean_reach_bits", "median_reach_bits", "p10_reach_bits", "capped",
    "reaching_window", "reaching_pct",   "mean_excess",    "cap",          "status"};
inline constexpr std::array<std::string_view, 12> LENGTH_COLUMNS = {
    "file",      "state_bits", "order",          "window_length", "lines",        "flagged",
    "mean_reach", "mean_reach_bits", "p10_reach", "median_reach",  "p90_reach",    "max_reach"};
inline constexpr std::array<std::string_view, 6> HISTOGRAM_COLUMNS = {"file",          "state_bits", "order",
                                                                      "window_length", "reach",      "lines"};
inline constexpr std::array<std::string_view, 6> HISTOGRAM_BITS_COLUMNS = {"file",          "state_bits", "order",
                                                                           "window_length", "reach_bits", "lines"};
inline constexpr std::array<std::string_view, 5> POSITIONS_COLUMNS = {"state_bits", "order", "window_length", "reach",
                                                                      "reach_cost_units"};

// Where the column `name` stands; a name that is no column does not compile.
template <std::size_t N>
consteval std::size_t column(const std::array<std::string_view, N>& columns, std::string_view name) {
  for (std::size_t k = 0; k < N; ++k)
    if (columns[k] == name) return k;
  throw "no such column";
}

enum class Table { files, lengths, histogram, histogram_bits, positions };

// "file\tstate_bits\t...\n"
std::string header_line(Table table);
// The table whose header line (without its line end) this is.
std::optional<Table> table_of_header(std::string_view line);
const char* table_name(Table table);  // "files table", "lengths table", ...

// ---- Rows from figures

inline constexpr const char* NA = "NA";
inline constexpr const char* STATUS_OK = "ok";

// numerator / denominator with three decimals, an exact half rounded up (towards
// +infinity); NA when denominator is 0. 7 / 2 -> "3.500", -3 / 2000 -> "-0.001".
std::string mean_text(std::int64_t numerator, std::uint64_t denominator);
// cost units / (256 lines) as bits, in the same form: (30023 * 256, 1) -> "30023.000".
std::string bits_text(std::uint64_t cost_units, std::uint64_t lines);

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

}  // namespace reachback::study

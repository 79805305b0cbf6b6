// Study tables, columns: every column of every table, each defined once. For the
// per-file table that is all a column is: its name, its kind, where its value comes from,
// how it is read back and checked, and how wide the aligned table makes it.
//
// Read me first:
//  - This list is the tables: the header lines, the rows made from figures, the readers
//    that --draw uses, the aligned table, and the manual page's columns and the docs'
//    lists of decimals, which a test holds against it. A new per-file column is an entry
//    here, its figure (engine/figures.h) and its tally, and nothing else.
//  - A cell of the per-file table holds a value ALWAYS (the key: file, pair, cap,
//    status), for every file STUDIED, or for a file that CODES something (a mean, a
//    percentile, a share); everywhere else it is NA. Its text, its reading and its
//    width are given for where it holds one.
//  - Reading a row takes its ALWAYS cells first, then the others in the table's order,
//    so a column may check its cell against the cells of the key and those before it
//    (lines against bytes and order, mxcl against mncl, a percentile against the cap).
//  - Kinds: text (escaped as text.h says), whole (a whole number that R's integers
//    hold), count (one that may pass them: a count of bytes or lines, up to 2^32 - 1, or
//    cl_bits, which may be -2^31) and decimal (three places). A name has one kind in
//    every table.
//  - Code reaches a cell by its column's name, column(FILE_COLUMNS, "mean_reach"), which
//    the compiler checks: a name that is no column does not compile.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "study/engine/figures.h"
#include "study/tables/cells.h"
#include "study/tables/rows.h"

namespace reachback::study {

enum class Kind { text, whole, count, decimal };
enum class Present { always, studied, coded };

inline constexpr const char* STATUS_OK = "ok";
// A name wider than this widens its own row of the aligned table only.
inline constexpr std::size_t NAME_WIDTH_MAX = 48;

// What bounds every cell of the per-file table, known before its first row: the aligned
// table's widths.
struct CellBounds {
  std::size_t name_width = 0;   // the widest name_width() (aligned.h) of the names given
  std::uint64_t bytes_max = 0;  // the largest file, as far as it is known
  std::uint32_t cap = 0;
  unsigned state_bits_max = 32;
};

// What a cell of the per-file table is made from: a file's name and one pair's figures.
struct FileSource {
  const std::string& file;
  const FileFigures& figures;
};

struct FileColumn {
  std::string_view name;
  Kind kind;
  Present present;
  std::string (*text)(const FileSource& source);
  void (*read)(FileRow& row, const cells::Cell& cell);
  std::size_t (*width)(const CellBounds& bounds);  // 0: as wide as its name
};

// The columns of the other tables, which hold one kind of row each.
struct Column {
  std::string_view name;
  Kind kind;
};

// Where the column `name` stands; a name that is no column does not compile.
template <class Columns>
consteval std::size_t column(const Columns& columns, std::string_view name) {
  for (std::size_t k = 0; k < std::size(columns); ++k)
    if (columns[k].name == name) return k;
  throw "no such column";
}

// ---- The per-file table (standard output)

namespace per_file {

using cells::Cell;
using cells::read_decimal;
using cells::read_signed;
using cells::read_whole;

inline std::size_t counts(const CellBounds& bounds) { return cells::digits(bounds.bytes_max); }
inline std::size_t windows(const CellBounds& bounds) {
  return cells::digits(static_cast<std::uint64_t>(cells::window_max(bounds.state_bits_max)));
}
inline std::size_t reaches(const CellBounds& bounds) { return cells::digits(bounds.cap); }
inline std::size_t bits(const CellBounds& bounds) {
  return cells::decimal_digits(static_cast<std::uint64_t>(cells::bits_max(bounds.cap)));
}
inline std::int64_t windows_of(const FileRow& row) { return cells::window_max(row.state_bits); }

}  // namespace per_file

inline constexpr FileColumn FILE_COLUMNS[] = {
    {"file", Kind::text, Present::always,  //
     [](const FileSource& source) { return source.file; },
     [](FileRow& row, const per_file::Cell& cell) { row.file = cell.text; },
     [](const CellBounds& bounds) { return std::min(bounds.name_width, NAME_WIDTH_MAX); }},
    {"state_bits", Kind::whole, Present::always,
     [](const FileSource& source) { return cells::whole_text(source.figures.pair.state_bits); },
     [](FileRow& row, const per_file::Cell& cell) {
       row.state_bits = static_cast<unsigned>(per_file::read_whole(cell, STATE_BITS_MIN, STATE_BITS_MAX));
     },
     [](const CellBounds&) { return std::size_t{0}; }},
    {"order", Kind::whole, Present::always,
     [](const FileSource& source) { return cells::whole_text(source.figures.pair.order); },
     [](FileRow& row, const per_file::Cell& cell) {
       row.order = static_cast<unsigned>(per_file::read_whole(cell, 0, ORDER_MAX));
     },
     [](const CellBounds&) { return std::size_t{0}; }},
    {"bytes", Kind::count, Present::studied,
     [](const FileSource& source) { return cells::whole_text(source.figures.bytes); },
     [](FileRow& row, const per_file::Cell& cell) { row.bytes = per_file::read_whole(cell, 0, cells::COUNT_MAX); },
     per_file::counts},
    {"lines", Kind::count, Present::studied,  // bytes - order, or 0
     [](const FileSource& source) { return cells::whole_text(source.figures.lines); },
     [](FileRow& row, const per_file::Cell& cell) {
       const std::uint64_t lines = *row.bytes > row.order ? *row.bytes - row.order : 0;
       if (per_file::read_whole(cell, 0, cells::COUNT_MAX) != lines)
         cells::wrong(cell, std::to_string(lines) + " (bytes - order)");
       row.lines = lines;
     },
     per_file::counts},
    {"cl_bits", Kind::count, Present::studied,  // the run's signed 32-bit sum
     [](const FileSource& source) { return cells::signed_text(source.figures.cl_bits); },
     [](FileRow& row, const per_file::Cell& cell) {
       row.cl_bits = row.coded() ? per_file::read_signed(cell, INT32_MIN, INT32_MAX) : per_file::read_signed(cell, 0, 0);
     },
     // 32 bits at most for each byte, as the run's signed 32-bit sum prints it
     [](const CellBounds& bounds) { return std::min<std::size_t>(cells::digits(bounds.bytes_max * 32), 11); }},
    {"mncl", Kind::whole, Present::studied,
     [](const FileSource& source) { return cells::signed_text(source.figures.mncl); },
     [](FileRow& row, const per_file::Cell& cell) {
       row.mncl = row.coded() ? per_file::read_signed(cell, 1, per_file::windows_of(row)) : per_file::read_signed(cell, -1, -1);
     },
     per_file::windows},
    {"mxcl", Kind::whole, Present::studied,
     [](const FileSource& source) { return cells::signed_text(source.figures.mxcl); },
     [](FileRow& row, const per_file::Cell& cell) {
       row.mxcl =
           row.coded() ? per_file::read_signed(cell, *row.mncl, per_file::windows_of(row)) : per_file::read_signed(cell, 0, 0);
     },
     per_file::windows},
    {"mean_window", Kind::decimal, Present::coded,
     [](const FileSource& source) {
       return cells::mean_text(static_cast<std::int64_t>(source.figures.window_sum), source.figures.lines);
     },
     [](FileRow& row, const per_file::Cell& cell) { row.mean_window = per_file::read_decimal(cell, 0, per_file::windows_of(row)); },
     [](const CellBounds& bounds) { return per_file::windows(bounds) + 1 + cells::DECIMAL_PLACES; }},
    {"flagged", Kind::count, Present::studied,
     [](const FileSource& source) { return cells::whole_text(source.figures.sums.flagged); },
     [](FileRow& row, const per_file::Cell& cell) { row.flagged = per_file::read_whole(cell, 0, *row.lines); },
     per_file::counts},
    {"mean_reach", Kind::decimal, Present::coded,
     [](const FileSource& source) {
       return cells::mean_text(static_cast<std::int64_t>(source.figures.sums.reach_sum), source.figures.lines);
     },
     [](FileRow& row, const per_file::Cell& cell) { row.mean_reach = per_file::read_decimal(cell, 0, row.cap); },
     [](const CellBounds& bounds) { return per_file::reaches(bounds) + 1 + cells::DECIMAL_PLACES; }},
    {"median_reach", Kind::whole, Present::coded,
     [](const FileSource& source) { return cells::whole_text(source.figures.median_reach); },
     [](FileRow& row, const per_file::Cell& cell) {
       row.median_reach = static_cast<std::uint32_t>(per_file::read_whole(cell, 0, row.cap));
     },
     per_file::reaches},
    {"p99_reach", Kind::whole, Present::coded,
     [](const FileSource& source) { return cells::whole_text(source.figures.p99_reach); },
     [](FileRow& row, const per_file::Cell& cell) {
       row.p99_reach = static_cast<std::uint32_t>(per_file::read_whole(cell, *row.median_reach, row.cap));
     },
     per_file::reaches},
    {"max_reach", Kind::whole, Present::coded,
     [](const FileSource& source) { return cells::whole_text(source.figures.max_reach); },
     [](FileRow& row, const per_file::Cell& cell) {
       row.max_reach = static_cast<std::uint32_t>(per_file::read_whole(cell, *row.p99_reach, row.cap));
     },
     per_file::reaches},
    {"mean_reach_bits", Kind::decimal, Present::coded,
     [](const FileSource& source) {
       return cells::bits_text(source.figures.sums.reach_cost_sum, source.figures.lines);
     },
     [](FileRow& row, const per_file::Cell& cell) {
       row.mean_reach_bits = per_file::read_decimal(cell, 0, cells::bits_max(row.cap));
     },
     per_file::bits},
    {"median_reach_bits", Kind::decimal, Present::coded,
     [](const FileSource& source) { return cells::bits_text(source.figures.median_reach_cost, 1); },
     [](FileRow& row, const per_file::Cell& cell) {
       row.median_reach_bits = per_file::read_decimal(cell, 0, cells::bits_max(row.cap));
     },
     per_file::bits},
    {"p10_reach_bits", Kind::decimal, Present::coded,
     [](const FileSource& source) { return cells::bits_text(source.figures.p10_reach_cost, 1); },
     [](FileRow& row, const per_file::Cell& cell) {
       row.p10_reach_bits = per_file::read_decimal(cell, 0, cells::bits_max(row.cap));
     },
     per_file::bits},
    {"capped", Kind::count, Present::studied,
     [](const FileSource& source) { return cells::whole_text(source.figures.sums.capped); },
     [](FileRow& row, const per_file::Cell& cell) { per_file::read_whole(cell, 0, *row.lines); },
     per_file::counts},
    {"reaching_window", Kind::count, Present::studied,
     [](const FileSource& source) { return cells::whole_text(source.figures.sums.reaching_window); },
     [](FileRow& row, const per_file::Cell& cell) { per_file::read_whole(cell, 0, *row.lines); },
     per_file::counts},
    {"reaching_pct", Kind::decimal, Present::coded,
     [](const FileSource& source) {
       return cells::mean_text(static_cast<std::int64_t>(100 * source.figures.sums.reaching_window),
                               source.figures.lines);
     },
     [](FileRow& row, const per_file::Cell& cell) { row.reaching_pct = per_file::read_decimal(cell, 0, 100); },
     [](const CellBounds&) { return std::size_t{7}; }},  // 100.000
    {"mean_excess", Kind::decimal, Present::coded,  // -254.000 .. cap.000
     [](const FileSource& source) { return cells::mean_text(source.figures.sums.excess_sum, source.figures.lines); },
     [](FileRow& row, const per_file::Cell& cell) {
       row.mean_excess = per_file::read_decimal(cell, -std::int64_t{coder::LINE_SYMBOLS_MAX}, row.cap);
     },
     [](const CellBounds& bounds) { return 1 + per_file::reaches(bounds) + 1 + cells::DECIMAL_PLACES; }},
    {"cap", Kind::whole, Present::always,
     [](const FileSource& source) { return cells::whole_text(source.figures.cap); },
     [](FileRow& row, const per_file::Cell& cell) {
       row.cap = static_cast<std::uint32_t>(per_file::read_whole(cell, CAP_MIN, CAP_MAX));
     },
     per_file::reaches},
    {"status", Kind::text, Present::always,  // last: the aligned table does not pad it
     [](const FileSource& source) { return source.figures.studied() ? std::string(STATUS_OK) : source.figures.failure; },
     [](FileRow& row, const per_file::Cell& cell) {
       row.status = cell.text;
       if (row.status.empty()) cells::wrong(cell, "ok, or why the file was not studied");
     },
     [](const CellBounds&) { return std::size_t{0}; }},
};

// ---- The other tables

// --lengths: one row per file, pair and stored window length that occurs (lines >= 1)
inline constexpr Column LENGTH_COLUMNS[] = {
    {"file", Kind::text},       {"state_bits", Kind::whole},     {"order", Kind::whole},
    {"window_length", Kind::whole}, {"lines", Kind::count},      {"flagged", Kind::count},
    {"mean_reach", Kind::decimal},  {"mean_reach_bits", Kind::decimal}, {"p10_reach", Kind::whole},
    {"median_reach", Kind::whole},  {"p90_reach", Kind::whole},  {"max_reach", Kind::whole}};
// --histogram and --histogram-bits: one row per file, pair, stored window length and
// value that occurs; the value is the reach, or its cost in whole bits, rounded down
inline constexpr Column HISTOGRAM_COLUMNS[] = {{"file", Kind::text},          {"state_bits", Kind::whole},
                                               {"order", Kind::whole},        {"window_length", Kind::whole},
                                               {"reach", Kind::whole},        {"lines", Kind::count}};
inline constexpr Column HISTOGRAM_BITS_COLUMNS[] = {{"file", Kind::text},          {"state_bits", Kind::whole},
                                                    {"order", Kind::whole},        {"window_length", Kind::whole},
                                                    {"reach_bits", Kind::whole},   {"lines", Kind::count}};
static_assert(column(HISTOGRAM_BITS_COLUMNS, "reach_bits") == column(HISTOGRAM_COLUMNS, "reach"));
// ---- The pooled tables
//
// The lines of the whole corpus, summed over its files: one row per pair and stored
// window length (--pooled-lengths), or per pair, window length and value (the pooled
// histograms), in the order of the pairs, then of the length, then of the value. Every
// number is a sum over files but top_lines and top_file, the most lines that one file
// has there and that file (the first such in the order of the list), so that the tables
// of shards, added up row by row, are those of one run.
inline constexpr Column POOLED_LENGTH_COLUMNS[] = {
    {"state_bits", Kind::whole}, {"order", Kind::whole},     {"window_length", Kind::whole},
    {"files", Kind::count},      {"lines", Kind::count},     {"flagged", Kind::count},
    {"reach_sum", Kind::count},  {"reach_cost_sum", Kind::count}, {"top_lines", Kind::count},
    {"top_file", Kind::text}};
inline constexpr Column POOLED_HISTOGRAM_COLUMNS[] = {{"state_bits", Kind::whole},    {"order", Kind::whole},
                                                      {"window_length", Kind::whole}, {"reach", Kind::whole},
                                                      {"lines", Kind::count}};
inline constexpr Column POOLED_HISTOGRAM_BITS_COLUMNS[] = {{"state_bits", Kind::whole},    {"order", Kind::whole},
                                                           {"window_length", Kind::whole}, {"reach_bits", Kind::whole},
                                                           {"lines", Kind::count}};
static_assert(column(POOLED_HISTOGRAM_BITS_COLUMNS, "reach_bits") == column(POOLED_HISTOGRAM_COLUMNS, "reach"));

// --positions: one row per coded position and pair of one file
inline constexpr Column POSITIONS_COLUMNS[] = {{"state_bits", Kind::whole}, {"order", Kind::whole},
                                               {"window_length", Kind::whole}, {"reach", Kind::whole},
                                               {"reach_cost_units", Kind::whole}};

}  // namespace reachback::study

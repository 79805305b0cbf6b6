// Study tables: headers, the rows made from figures, and their lines.
#include "study/tables/tables.h"

#include <array>
#include <cassert>
#include <iterator>
#include <charconv>

#include "chart/chart.h"
#include "study/tables/cells.h"
#include "study/tables/text.h"

namespace reachback::study {

namespace {

template <std::size_t N>
std::string header_of(const std::array<std::string_view, N>& columns) {
  std::string out;
  for (std::size_t k = 0; k < N; ++k) {
    if (k != 0) out += '\t';
    out += columns[k];
  }
  return out + "\n";
}

constexpr Table TABLES[] = {Table::files, Table::lengths, Table::histogram, Table::histogram_bits, Table::positions};

using chart::Wide;

// numerator / denominator with three decimals; a cost sum reaches 2^60 (2^32 lines
// reaching 65,535 symbols of at most 8,192 units each), which the formatter's 128 bits hold
std::size_t decimal_into(char* out, Wide numerator, Wide denominator) {
  return chart::ratio_into(out, numerator, denominator, 3);
}

std::string decimal_text(Wide numerator, Wide denominator) { return chart::ratio(numerator, denominator, 3); }

std::string integer(std::uint64_t value) { return std::to_string(value); }

}  // namespace

std::string header_line(Table table) {
  switch (table) {
    case Table::files: return header_of(FILE_COLUMNS);
    case Table::lengths: return header_of(LENGTH_COLUMNS);
    case Table::histogram: return header_of(HISTOGRAM_COLUMNS);
    case Table::histogram_bits: return header_of(HISTOGRAM_BITS_COLUMNS);
    case Table::positions: return header_of(POSITIONS_COLUMNS);
  }
  return {};
}

std::optional<Table> table_of_header(std::string_view line) {
  // asked of every line a table read back holds: the headers made once
  static const auto heads = [] {
    std::array<std::string, std::size(TABLES)> made;
    for (std::size_t k = 0; k < std::size(TABLES); ++k) made[k] = header_line(TABLES[k]);
    return made;
  }();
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
  }
  return "";
}

std::string mean_text(std::int64_t numerator, std::uint64_t denominator) {
  return denominator == 0 ? NA : decimal_text(numerator, static_cast<Wide>(denominator));
}

std::string bits_text(std::uint64_t cost_units, std::uint64_t lines) {
  return lines == 0 ? NA : decimal_text(static_cast<Wide>(cost_units), static_cast<Wide>(lines) * 256);
}

FileRow file_row(const std::string& file, const FileFigures& f) {
  FileRow row;
  const std::string state_bits = integer(f.pair.state_bits), order = integer(f.pair.order), cap = integer(f.cap);
  if (!f.studied()) {
    row.cells.assign(FILE_COLUMNS.size(), NA);
    row.cells[column(FILE_COLUMNS, "file")] = file;
    row.cells[column(FILE_COLUMNS, "state_bits")] = state_bits;
    row.cells[column(FILE_COLUMNS, "order")] = order;
    row.cells[column(FILE_COLUMNS, "cap")] = cap;
    row.cells[column(FILE_COLUMNS, "status")] = f.failure;
  } else {
    const std::uint64_t n = f.lines;
    auto when_coded = [&](std::uint64_t value) { return n != 0 ? integer(value) : std::string(NA); };
    auto mean = [&](std::int64_t sum) { return mean_text(sum, n); };
    row.cells = {file,
                 state_bits,
                 order,
                 integer(f.bytes),
                 integer(n),
                 std::to_string(f.cl_bits),
                 std::to_string(f.mncl),
                 std::to_string(f.mxcl),
                 mean(static_cast<std::int64_t>(f.window_sum)),
                 integer(f.flagged),
                 mean(static_cast<std::int64_t>(f.reach_sum)),
                 when_coded(f.median_reach),
                 when_coded(f.p99_reach),
                 when_coded(f.max_reach),
                 bits_text(f.reach_cost_sum, n),
                 n != 0 ? bits_text(f.median_reach_cost, 1) : NA,
                 n != 0 ? bits_text(f.p10_reach_cost, 1) : NA,
                 integer(f.capped),
                 integer(f.reaching_window),
                 mean(static_cast<std::int64_t>(100 * f.reaching_window)),
                 mean(f.excess_sum),
                 cap,
                 STATUS_OK};
  }
  assert(row.cells.size() == FILE_COLUMNS.size());
  cells::read_numbers(row);
  return row;
}

namespace {

// `text` into `cell`, in the room it has
void set(std::string& cell, std::string_view text) { cell.assign(text.data(), text.size()); }

constexpr auto L = [](std::string_view name) consteval { return column(LENGTH_COLUMNS, name); };
constexpr auto H = [](std::string_view name) consteval { return column(HISTOGRAM_COLUMNS, name); };

void set_integer(std::string& cell, std::uint64_t value) {
  char digits[24];
  set(cell, std::string_view(digits, static_cast<std::size_t>(std::to_chars(digits, digits + 24, value).ptr - digits)));
}

}  // namespace

void fill_length_row(LengthRow& row, const std::string& file, const FileFigures& f, const LengthFigures& band,
                     bool with_numbers) {
  row.cells.resize(LENGTH_COLUMNS.size());
  std::string* const cell = row.cells.data();
  set(cell[L("file")], file);
  set_integer(cell[L("state_bits")], f.pair.state_bits);
  set_integer(cell[L("order")], f.pair.order);
  set_integer(cell[L("window_length")], band.window_length);
  set_integer(cell[L("lines")], band.lines);
  set_integer(cell[L("flagged")], band.flagged);
  char text[chart::RATIO_TEXT_MAX];  // lines >= 1: both exist
  set(cell[L("mean_reach")], std::string_view(text, decimal_into(text, band.reach_sum, band.lines)));
  set(cell[L("mean_reach_bits")],
      std::string_view(text, decimal_into(text, band.reach_cost_sum, Wide{band.lines} * 256)));
  set_integer(cell[L("p10_reach")], band.p10);
  set_integer(cell[L("median_reach")], band.median);
  set_integer(cell[L("p90_reach")], band.p90);
  set_integer(cell[L("max_reach")], band.max);
  if (with_numbers) cells::read_numbers(row, Limits{f.cap});
}

void fill_histogram_row(HistogramRow& row, const std::string& file, const FileFigures& f,
                        const HistogramEntry& entry, bool in_bits, bool with_numbers) {
  row.in_bits = in_bits;
  row.cells.resize(HISTOGRAM_COLUMNS.size());
  std::string* const cell = row.cells.data();
  set(cell[H("file")], file);
  set_integer(cell[H("state_bits")], f.pair.state_bits);
  set_integer(cell[H("order")], f.pair.order);
  set_integer(cell[H("window_length")], entry.window_length);
  set_integer(cell[H("reach")], entry.value);
  set_integer(cell[H("lines")], entry.lines);
  if (with_numbers) cells::read_numbers(row, Limits{f.cap});
}

void histogram_numbers(HistogramRow& row, const std::string& file, const FileFigures& f,
                       const HistogramEntry& entry, bool in_bits) {
  row.cells.clear();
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
  for (std::size_t k = 0; k < rows.size(); ++k) fill_length_row(rows[k], file, f, f.by_length[k], true);
  return rows;
}

std::vector<HistogramRow> histogram_rows(const std::string& file, const FileFigures& f, bool in_bits) {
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

void append_tsv_line(std::string& out, const std::vector<std::string>& cells) {
  for (std::size_t k = 0; k < cells.size(); ++k) {
    if (k != 0) out += '\t';
    append_field(out, cells[k]);
  }
  out += '\n';
}

}  // namespace reachback::study

namespace reachback::study {

namespace {

// The cells of one line: its fields, split at tabs, the text columns unescaped.
template <std::size_t N>
std::vector<std::string> cells_of(std::string_view line, const std::array<std::string_view, N>& columns,
                                  std::initializer_list<std::size_t> texts) {
  std::vector<std::string> cells;
  cells.reserve(N);
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    cells.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (cells.size() != N)
    throw files::ParseError{0, "expected " + std::to_string(N) + " fields, found " + std::to_string(cells.size())};
  std::string raw;
  for (const std::size_t k : texts) {
    if (!unescape_field(cells[k], raw))
      throw files::ParseError{0, "column " + std::string(columns[k]) + ": '" + for_terminal(cells[k]) +
                       "' is not a text as the study escapes it"};
    cells[k] = raw;
  }
  return cells;
}

}  // namespace

FileRow read_file_row(std::string_view line) {
  FileRow row;
  row.cells = cells_of(line, FILE_COLUMNS, {column(FILE_COLUMNS, "file"), column(FILE_COLUMNS, "status")});
  cells::read_numbers(row);
  return row;
}

LengthRow read_length_row(std::string_view line, const Limits& limits) {
  LengthRow row;
  row.cells = cells_of(line, LENGTH_COLUMNS, {column(LENGTH_COLUMNS, "file")});
  cells::read_numbers(row, limits);
  return row;
}

HistogramRow read_histogram_row(std::string_view line, bool in_bits, const Limits& limits) {
  HistogramRow row;
  row.in_bits = in_bits;
  row.cells = cells_of(line, HISTOGRAM_COLUMNS, {column(HISTOGRAM_COLUMNS, "file")});
  cells::read_numbers(row, limits);
  return row;
}

}  // namespace reachback::study

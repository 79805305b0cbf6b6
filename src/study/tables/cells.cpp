// Study cells: every column of every row checked against what the study writes.
//
// What the study writes, and so all that is taken back:
//  - whole numbers in plain decimal ("0", or digits without a leading zero), signed
//    ones (cl_bits, mncl, mxcl) with a "-" before a non-zero value; decimals as
//    [-]digits.ddd, never "-0.000", and signed only in mean_excess;
//  - each within the range the study can reach, given the row's own pair, lines and cap;
//  - NA exactly where the value does not exist: every figure of a file that was not
//    studied, every mean, percentile and share of a file that codes nothing.
#include "study/tables/cells.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>

#include "coder/coder.h"
#include "model/model.h"
#include "study/tables/text.h"

namespace reachback::study::cells {

namespace {

// ---- One cell

struct Cell {
  const std::string& text;
  std::string_view column;
};

[[noreturn]] void wrong(const Cell& cell, const std::string& expected) {
  std::string found = for_terminal(cell.text);
  if (found.size() > 40) found = found.substr(0, 37) + "...";
  throw files::ParseError{0, "column " + std::string(cell.column) + ": expected " + expected + ", found '" + found + "'"};
}

std::string range_text(std::int64_t low, std::int64_t high) {
  return std::to_string(low) + " to " + std::to_string(high);
}

// Plain decimal digits, no leading zero but in "0"; false past 2^64 - 1.
bool plain_digits(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 20 || (text[0] == '0' && text.size() > 1)) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

std::uint64_t whole(const Cell& cell, std::uint64_t low, std::uint64_t high) {
  std::uint64_t value = 0;
  if (!plain_digits(cell.text, value) || value < low || value > high)
    wrong(cell, "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return value;
}

std::int64_t signed_whole(const Cell& cell, std::int64_t low, std::int64_t high) {
  const bool negative = !cell.text.empty() && cell.text[0] == '-';
  std::uint64_t magnitude = 0;
  const bool read = plain_digits(std::string_view(cell.text).substr(negative ? 1 : 0), magnitude) &&
                    !(negative && magnitude == 0) && magnitude <= std::uint64_t{1} << 62;
  const std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (!read || value < low || value > high) wrong(cell, "a whole number from " + range_text(low, high));
  return value;
}

// A decimal with three places from low to high; the double of its text.
double decimal(const Cell& cell, std::int64_t low, std::int64_t high) {
  std::string_view text = cell.text;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  std::uint64_t units = 0;
  bool read = text.size() >= 5 && text[text.size() - 4] == '.' &&
              plain_digits(text.substr(0, text.size() - 4), units) && units <= std::uint64_t{1} << 50;
  std::uint64_t thousandths = 0;
  for (std::size_t k = text.size() - 3; read && k < text.size(); ++k) {
    read = text[k] >= '0' && text[k] <= '9';
    thousandths = thousandths * 10 + static_cast<std::uint64_t>(text[k] - '0');
  }
  if (read) {
    const auto magnitude = static_cast<std::int64_t>(units * 1000 + thousandths);
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (!(negative && magnitude == 0) && value >= low * 1000 && value <= high * 1000)
      return static_cast<double>(value) / 1000;  // correctly rounded, as strtod of the text
  }
  wrong(cell, "a number with three decimals from " + range_text(low, high));
}

void na(const Cell& cell, const char* because) {
  if (cell.text != NA) wrong(cell, std::string("NA (") + because + ")");
}

// ---- Rows

template <std::size_t N>
struct Cells {
  const std::array<std::string_view, N>& columns;
  const std::vector<std::string>& texts;
  Cell operator[](std::size_t k) const { return {texts[k], columns[k]}; }
};

constexpr auto F = [](std::string_view name) consteval { return column(FILE_COLUMNS, name); };
constexpr auto L = [](std::string_view name) consteval { return column(LENGTH_COLUMNS, name); };
constexpr auto H = [](std::string_view name) consteval { return column(HISTOGRAM_COLUMNS, name); };
static_assert(column(HISTOGRAM_BITS_COLUMNS, "reach_bits") == column(HISTOGRAM_COLUMNS, "reach"));

constexpr std::uint64_t COUNT_MAX = UINT32_MAX;  // bytes and lines: what a 32-bit input_size counts
// No window of W bits is longer than this: its cost stays below 256 W units and every
// symbol costs at least one.
constexpr std::int64_t window_max(unsigned state_bits) {
  return static_cast<std::int64_t>(coder::WINDOW_LIMIT) * state_bits / 32;
}
// Bits of the reach of one line, at most: cap symbols of COST_MAX units each.
constexpr std::int64_t bits_max(std::uint32_t cap) { return std::int64_t{cap} * model::COST_MAX / 256; }

template <std::size_t N>
void read_pair(const Cells<N>& cells, unsigned& state_bits, unsigned& order) {
  state_bits = static_cast<unsigned>(whole(cells[1], STATE_BITS_MIN, STATE_BITS_MAX));
  order = static_cast<unsigned>(whole(cells[2], 0, ORDER_MAX));
}

// The figures of a file that was studied; `coded`: it codes at least one position.
void read_figures(FileRow& row, const Cells<FILE_COLUMNS.size()>& cells) {
  const std::uint64_t bytes = whole(cells[F("bytes")], 0, COUNT_MAX);
  const std::uint64_t lines = bytes > row.order ? bytes - row.order : 0;
  if (whole(cells[F("lines")], 0, COUNT_MAX) != lines)
    wrong(cells[F("lines")], std::to_string(lines) + " (bytes - order)");
  row.bytes = bytes;
  row.lines = lines;
  const bool coded = lines != 0;
  const std::int64_t windows = window_max(row.state_bits);
  row.cl_bits = coded ? signed_whole(cells[F("cl_bits")], INT32_MIN, INT32_MAX) : signed_whole(cells[F("cl_bits")], 0, 0);
  row.mncl = coded ? signed_whole(cells[F("mncl")], 1, windows) : signed_whole(cells[F("mncl")], -1, -1);
  row.mxcl = coded ? signed_whole(cells[F("mxcl")], *row.mncl, windows) : signed_whole(cells[F("mxcl")], 0, 0);
  row.flagged = whole(cells[F("flagged")], 0, lines);
  row.capped = whole(cells[F("capped")], 0, lines);
  row.reaching_window = whole(cells[F("reaching_window")], 0, lines);
  const std::int64_t cap = row.cap;
  if (!coded) {
    for (const std::size_t k : {F("mean_window"), F("mean_reach"), F("median_reach"), F("p99_reach"), F("max_reach"),
                                F("mean_reach_bits"), F("median_reach_bits"), F("p10_reach_bits"), F("reaching_pct"),
                                F("mean_excess")})
      na(cells[k], "the file codes nothing");
    return;
  }
  row.mean_window = decimal(cells[F("mean_window")], 0, windows);
  row.mean_reach = decimal(cells[F("mean_reach")], 0, cap);
  row.median_reach = static_cast<std::uint32_t>(whole(cells[F("median_reach")], 0, row.cap));
  row.p99_reach = static_cast<std::uint32_t>(whole(cells[F("p99_reach")], *row.median_reach, row.cap));
  row.max_reach = static_cast<std::uint32_t>(whole(cells[F("max_reach")], *row.p99_reach, row.cap));
  row.mean_reach_bits = decimal(cells[F("mean_reach_bits")], 0, bits_max(row.cap));
  row.p10_reach_bits = decimal(cells[F("p10_reach_bits")], 0, bits_max(row.cap));
  row.median_reach_bits = decimal(cells[F("median_reach_bits")], 0, bits_max(row.cap));
  row.reaching_pct = decimal(cells[F("reaching_pct")], 0, 100);
  row.mean_excess = decimal(cells[F("mean_excess")], -std::int64_t{coder::LINE_SYMBOLS_MAX}, cap);
}

}  // namespace

void read_numbers(FileRow& row) {
  const Cells<FILE_COLUMNS.size()> cells{FILE_COLUMNS, row.cells};
  row.file = row.cells[F("file")];
  read_pair(cells, row.state_bits, row.order);
  row.cap = static_cast<std::uint32_t>(whole(cells[F("cap")], CAP_MIN, CAP_MAX));
  row.status = row.cells[F("status")];
  if (row.status.empty()) wrong(cells[F("status")], "ok, or why the file was not studied");
  if (row.ok()) {
    read_figures(row, cells);
    return;
  }
  for (std::size_t k = F("bytes"); k < F("cap"); ++k) na(cells[k], "the file was not studied");
}

void read_numbers(LengthRow& row, const Limits& limits) {
  const Cells<LENGTH_COLUMNS.size()> cells{LENGTH_COLUMNS, row.cells};
  row.file = row.cells[L("file")];
  read_pair(cells, row.state_bits, row.order);
  row.window_length = static_cast<unsigned>(whole(cells[L("window_length")], 1, LENGTH_CAP));
  row.lines = whole(cells[L("lines")], 1, COUNT_MAX);
  row.flagged = whole(cells[L("flagged")], 0, row.lines);
  row.mean_reach = decimal(cells[L("mean_reach")], 0, limits.cap);
  row.mean_reach_bits = decimal(cells[L("mean_reach_bits")], 0, bits_max(limits.cap));
  row.p10 = static_cast<std::uint32_t>(whole(cells[L("p10_reach")], 0, limits.cap));
  row.median = static_cast<std::uint32_t>(whole(cells[L("median_reach")], row.p10, limits.cap));
  row.p90 = static_cast<std::uint32_t>(whole(cells[L("p90_reach")], row.median, limits.cap));
  row.max = static_cast<std::uint32_t>(whole(cells[L("max_reach")], row.p90, limits.cap));
}

void read_numbers(HistogramRow& row, const Limits& limits) {
  const Cells<HISTOGRAM_COLUMNS.size()> cells{row.in_bits ? HISTOGRAM_BITS_COLUMNS : HISTOGRAM_COLUMNS, row.cells};
  row.file = row.cells[H("file")];
  read_pair(cells, row.state_bits, row.order);
  row.window_length = static_cast<unsigned>(whole(cells[H("window_length")], 1, LENGTH_CAP));
  const std::uint64_t most = row.in_bits ? static_cast<std::uint64_t>(bits_max(limits.cap)) : limits.cap;
  row.value = static_cast<std::uint32_t>(whole(cells[H("reach")], 0, most));
  row.lines = whole(cells[H("lines")], 1, COUNT_MAX);
}

}  // namespace reachback::study::cells

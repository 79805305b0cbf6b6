// Study tables, cells: one cell of a row, written from a number and read back from its
// text, checked against what the study writes. The columns (columns.h) are made of these,
// so that a row made from figures and the same row read back hold the same numbers,
// taken from the same texts.
//
// What the study writes, and so all that is taken back:
//  - whole numbers in plain decimal ("0", or digits without a leading zero), signed ones
//    with a "-" before a non-zero value; decimals as [-]digits.ddd, never "-0.000";
//  - each within the range the study can reach, given the row's own pair, lines and cap;
//  - NA exactly where the value does not exist.
// A cell that is not is a files::ParseError (line 0: its reader knows which line), which
// names the column and says what was expected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "coder/coder.h"
#include "model/model.h"
#include "study/engine/figures.h"

namespace reachback::study::cells {

inline constexpr const char* NA = "NA";

// ---- Bounds: what a cell can hold, for reading it back and for the aligned table's widths

inline constexpr std::uint64_t COUNT_MAX = UINT32_MAX;  // bytes and lines: what a 32-bit input_size counts
// A sum over the files of a corpus (the pooled tables): exact as a double, which is how
// R reads a count, and how pandas holds one that reached NA.
inline constexpr std::uint64_t SUM_MAX = std::uint64_t{1} << 53;
// No window of W bits is longer than this: its cost stays below 256 W units and every
// symbol costs at least one.
constexpr std::int64_t window_max(unsigned state_bits) {
  return static_cast<std::int64_t>(coder::WINDOW_LIMIT) * state_bits / 32;
}
// Bits of the reach of one line, at most: cap symbols of COST_MAX units each.
constexpr std::int64_t bits_max(std::uint32_t cap) { return std::int64_t{cap} * model::COST_MAX / 256; }
// The characters of a whole number's text, and of a decimal's (three places more).
constexpr std::size_t digits(std::uint64_t value) {
  std::size_t count = 1;
  for (; value >= 10; value /= 10) ++count;
  return count;
}
constexpr std::size_t DECIMAL_PLACES = 3;
inline std::size_t decimal_digits(std::uint64_t whole_part_max) { return digits(whole_part_max) + 1 + DECIMAL_PLACES; }

// ---- Writing

std::string whole_text(std::uint64_t value);      // "1234"
std::string signed_text(std::int64_t value);      // "-1"
// numerator / denominator with three decimals, an exact half rounded up (towards
// +infinity); NA when denominator is 0. 7 / 2 -> "3.500", -3 / 2000 -> "-0.001".
std::string mean_text(std::int64_t numerator, std::uint64_t denominator);
// cost units / (256 lines) as bits, in the same form: (30023 * 256, 1) -> "30023.000".
std::string bits_text(std::uint64_t cost_units, std::uint64_t lines);

// ---- Reading

// A cell read back: its text, unescaped, and its column's name, for what a failure says.
struct Cell {
  const std::string& text;
  std::string_view column;
};

[[noreturn]] void wrong(const Cell& cell, const std::string& expected);
std::uint64_t read_whole(const Cell& cell, std::uint64_t low, std::uint64_t high);
std::int64_t read_signed(const Cell& cell, std::int64_t low, std::int64_t high);
// A decimal with three places from low to high: the double of its text.
double read_decimal(const Cell& cell, std::int64_t low, std::int64_t high);
// NA, for a value that does not exist `because`.
void read_na(const Cell& cell, const char* because);

}  // namespace reachback::study::cells

// Study tables, cells: writing a cell, and reading one back checked.
#include "study/tables/cells.h"

#include <limits>

#include "chart/chart.h"
#include "files/lines.h"
#include "study/tables/text.h"

namespace reachback::study::cells {

// ---- Writing

std::string whole_text(std::uint64_t value) { return std::to_string(value); }

std::string signed_text(std::int64_t value) { return std::to_string(value); }

// The test for 0 comes before the division, so the ratio is never asked to divide by zero.
std::string mean_text(std::int64_t numerator, std::uint64_t denominator) {
  return denominator == 0 ? NA : chart::ratio(numerator, denominator, DECIMAL_PLACES);
}

// A bit is 256 cost units, so 768 units over 2 lines are 768 / 512, "1.500". Callers with a single
// cost rather than a sum pass 1 for lines.
std::string bits_text(std::uint64_t cost_units, std::uint64_t lines) {
  // a cost sum reaches 2^60 (2^32 lines reaching 65,535 symbols of at most 8,192 units
  // each), which the ratio's 128 bits hold
  return lines == 0 ? NA : chart::ratio(cost_units, chart::Wide{lines} * 256, DECIMAL_PLACES);
}

// ---- Reading

namespace {

std::string range_text(std::int64_t low, std::int64_t high) {
  return std::to_string(low) + " to " + std::to_string(high);
}

// Plain decimal digits, no leading zero but in "0"; false past 2^64 - 1.
bool plain_digits(std::string_view text, std::uint64_t& value) {
  // 2^64 - 1 has 20 digits, so a longer text cannot fit.
  if (text.empty() || text.size() > 20 || (text[0] == '0' && text.size() > 1)) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned arithmetic would wrap unnoticed. With
    // 1844674407370955161 read so far, a 5 still fits and gives 2^64 - 1, while a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

}  // namespace

// Escapes the text before measuring it, so the limit of 40 applies to what is shown; a longer one
// keeps 37 characters and three dots. It always throws, which is why read_decimal can end with a
// call to it.
void wrong(const Cell& cell, const std::string& expected) {
  std::string found = for_terminal(cell.text);
  if (found.size() > 40) found = found.substr(0, 37) + "...";
  throw files::ParseError{0, "column " + std::string(cell.column) + ": expected " + expected + ", found '" + found + "'"};
}

std::uint64_t read_whole(const Cell& cell, std::uint64_t low, std::uint64_t high) {
  std::uint64_t value = 0;
  if (!plain_digits(cell.text, value) || value < low || value > high)
    wrong(cell, "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return value;
}

std::int64_t read_signed(const Cell& cell, std::int64_t low, std::int64_t high) {
  const bool negative = !cell.text.empty() && cell.text[0] == '-';
  std::uint64_t magnitude = 0;
  // The digits after the sign follow the rule for unsigned numbers, so "-" and "-07" fail. "-0" is
  // refused apart, which leaves zero a single spelling.
  const bool read = plain_digits(std::string_view(cell.text).substr(negative ? 1 : 0), magnitude) &&
                    !(negative && magnitude == 0) && magnitude <= std::uint64_t{1} << 62;
  const std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (!read || value < low || value > high) wrong(cell, "a whole number from " + range_text(low, high));
  return value;
}

double read_decimal(const Cell& cell, std::int64_t low, std::int64_t high) {
  std::string_view text = cell.text;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  std::uint64_t units = 0;
  // The point must stand fourth from the end with at least one digit before it: "0.500" is read,
  // ".500" and "1.5" are not. The limit of 2^50 keeps units * 1000 + 999 within 64 signed bits.
  bool read = text.size() >= 5 && text[text.size() - 4] == '.' &&
              plain_digits(text.substr(0, text.size() - 4), units) && units <= std::uint64_t{1} << 50;
  std::uint64_t thousandths = 0;
  // For a text shorter than 3 the start value wraps around, but read is then already false and the
  // loop does not run.
  for (std::size_t k = text.size() - 3; read && k < text.size(); ++k) {
    read = text[k] >= '0' && text[k] <= '9';
    thousandths = thousandths * 10 + static_cast<std::uint64_t>(text[k] - '0');
  }
  if (read) {
    // Works in whole thousandths so that the bounds are compared exactly: "-12.345" becomes
    // -12345, and "100.001" against a high of 100 is 100001 > 100000 and refused.
    const auto magnitude = static_cast<std::int64_t>(units * 1000 + thousandths);
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (!(negative && magnitude == 0) && value >= low * 1000 && value <= high * 1000)
      return static_cast<double>(value) / 1000;  // correctly rounded, as strtod of the text
  }
  wrong(cell, "a number with three decimals from " + range_text(low, high));
}

void read_na(const Cell& cell, const char* because) {
  if (cell.text != NA) wrong(cell, std::string("NA (") + because + ")");
}

}  // namespace reachback::study::cells

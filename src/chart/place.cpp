// Charts: how much room text takes, and where a label can go without covering anything.
#include <algorithm>
#include <cmath>

#include "chart/chart.h"

namespace reachback::chart {

// ---- Text

namespace {

// DejaVu Sans advances of the printable ASCII characters, ' ' (0x20) to '~' (0x7E), in
// twentieths of an em, rounded up: from the font's own table (2048 units to the em).
constexpr unsigned char ASCII_TWENTIETHS[95] = {
    7,  9,  10, 17, 13, 20, 16, 6,  8,  8,  10, 17, 7,  8,  7,  7,  13, 13, 13, 13, 13, 13, 13, 13,
    13, 13, 7,  7,  17, 17, 17, 11, 20, 14, 14, 14, 16, 13, 12, 16, 16, 6,  6,  14, 12, 18, 15, 16,
    13, 16, 14, 13, 13, 15, 14, 20, 14, 13, 14, 8,  7,  8,  17, 10, 10, 13, 13, 11, 13, 13, 8,  13,
    13, 6,  6,  12, 6,  20, 13, 13, 13, 13, 9,  11, 8,  13, 12, 17, 12, 12, 11, 13, 7,  13, 17};

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

double text_width(std::string_view text, double size) {
  unsigned twentieths = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F)
      twentieths += ASCII_TWENTIETHS[byte - 0x20];
    else if (!continuation(c))
      twentieths += 20;  // the lead byte of any other character: 1 em
  }
  return size * twentieths / 20.0;
}

// ---- Places

Occupancy::Occupancy(double width, double height)
    : columns_(static_cast<std::size_t>(std::ceil(std::max(width, 0.0) / CELL))),
      rows_(static_cast<std::size_t>(std::ceil(std::max(height, 0.0) / CELL))),
      taken_(columns_ * rows_, false) {}

namespace {

// The cells from floor(low / CELL) to floor(high / CELL), clamped to 0 .. count - 1.
std::pair<std::size_t, std::size_t> cells_of(double low, double high, std::size_t count) {
  auto cell = [&](double at) {
    const double k = std::floor(at / Occupancy::CELL);
    return static_cast<std::size_t>(std::clamp(k, 0.0, static_cast<double>(count) - 1));
  };
  return {cell(low), cell(high)};
}

}  // namespace

void Occupancy::mark(const Box& box) {
  if (columns_ == 0 || rows_ == 0 || box.right < 0 || box.bottom < 0) return;
  const auto [first_column, last_column] = cells_of(box.left, box.right, columns_);
  const auto [first_row, last_row] = cells_of(box.top, box.bottom, rows_);
  for (std::size_t row = first_row; row <= last_row; ++row)
    for (std::size_t column = first_column; column <= last_column; ++column) taken_[row * columns_ + column] = true;
}

bool Occupancy::free(const Box& box) const {
  const double width = static_cast<double>(columns_) * CELL, height = static_cast<double>(rows_) * CELL;
  if (box.left < 0 || box.top < 0 || box.right > width || box.bottom > height) return false;
  const auto [first_column, last_column] = cells_of(box.left, box.right, columns_);
  const auto [first_row, last_row] = cells_of(box.top, box.bottom, rows_);
  for (std::size_t row = first_row; row <= last_row; ++row)
    for (std::size_t column = first_column; column <= last_column; ++column)
      if (taken_[row * columns_ + column]) return false;
  return true;
}

}  // namespace reachback::chart

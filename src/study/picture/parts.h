// Study picture, inside: what the picture keeps of the tables, and the panels that draw
// it. Only the picture's own files include this.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "chart/chart.h"
#include "study/engine/figures.h"
#include "study/picture/picture.h"

namespace reachback::study::picture {

using chart::Wide;  // sums of lines times thousandths

// ---- What the picture keeps

// A configuration, ordered by order, then state bits, as the tables order them.
struct PairKey {
  unsigned order = 2, state_bits = 32;
  auto operator<=>(const PairKey&) const = default;
};
inline constexpr PairKey RUN_PAIR{2, 32};

// Sums over the per-file rows of one pair, for the sweep's panels (c) to (e).
struct PairSums {
  std::uint64_t files = 0;  // rows that code something
  std::uint64_t lines = 0, flagged = 0;
  std::uint64_t cl_bits = 0;  // their code lengths
  std::uint64_t bits_lines = 0;  // of the rows that hold mean_reach_bits
  Wide reach_bits_milli = 0;     // their lines times mean_reach_bits, in thousandths of a bit
};

// One stored window length, summed over the per-length rows of all files.
struct LengthSums {
  std::uint64_t files = 0, lines = 0, flagged = 0;
  Wide reach_milli = 0;         // lines times mean_reach, in thousandths
  std::uint64_t top_lines = 0;  // the most lines that one file has here
  std::string top_file;         // that file (the first in table order, on a tie)
};

// One file's row of one window length.
struct FileLength {
  unsigned window_length = 0;
  std::uint64_t lines = 0;
  std::uint32_t p10 = 0, median = 0, p90 = 0;
};

// A file that panel (a) draws on its own: its per-length rows.
struct Highlighted {
  std::string file;
  std::vector<FileLength> lengths;
};

// A file of panel (b), from its per-file row.
struct FilePoint {
  std::string file;
  std::uint64_t lines = 0, flagged = 0;
  double mean_window = 0, mean_reach = 0;
  std::string window_text, reach_text;  // the table's own texts
};

// A file that panel (b) has no point for: it codes nothing, or was not studied.
struct FileAside {
  std::string file, status;
};

// The lines of each reach at one window length, summed over the histogram's rows (a
// corpus brings millions of them): reaches below DENSE by index, the rare longer ones
// in a hash map, put in order only when drawn.
struct ReachCounts {
  static constexpr std::uint32_t DENSE = 4096;
  std::vector<std::uint64_t> dense;                        // [reach] -> lines
  std::unordered_map<std::uint32_t, std::uint64_t> sparse;  // reach >= DENSE -> lines
  void add(std::uint32_t reach, std::uint64_t lines) {
    if (reach >= DENSE) {
      sparse[reach] += lines;
      return;
    }
    if (reach >= dense.size()) dense.resize(std::min<std::size_t>(DENSE, 2 * (std::size_t{reach} + 1)));
    dense[reach] += lines;
  }
};

// Everything that panels (a) and (b) draw, for one pair.
struct Detail {
  std::array<LengthSums, LENGTH_CAP + 1> lengths{};  // [window length], 1 .. LENGTH_CAP
  std::array<ReachCounts, LENGTH_CAP + 1> histogram;  // [window length], 1 .. LENGTH_CAP
  std::uint64_t file_rows = 0;
  std::vector<FilePoint> points;     // the files that code something, in order
  std::vector<FileAside> asides;     // the others, in order
  std::vector<Highlighted> named;    // the files named to highlight, in the order named
  std::vector<Highlighted> first;    // the first files of the per-length table
};

struct Tables {
  PictureOptions options;
  std::vector<bool> highlight_found;  // [k]: a per-file row named options.highlight[k]
  std::set<PairKey> pairs;            // every pair of every table
  std::map<PairKey, PairSums> sums;   // per pair, from the per-file rows
  std::map<PairKey, Detail> details;  // the pairs that may be drawn: RUN_PAIR and the least
  std::set<std::uint32_t> caps;
  bool histogram = false;

  // The pair that panels (a) and (b) draw.
  PairKey drawn() const { return pairs.count(RUN_PAIR) != 0 || pairs.empty() ? RUN_PAIR : *pairs.begin(); }
};

// ---- Numbers

// thousandths of a table's three-decimal text, read back exactly from its double
std::uint64_t thousandths(double value);
// a sum of thousandths over `lines` (1 .. 2^54) lines, as a mean of three decimals
std::string mean_of(Wide thousandths_sum, std::uint64_t lines);
// 100 * part / whole with one decimal, "0.0" for an empty whole, and the sign: "12.5 %"
std::string percent(std::uint64_t part, std::uint64_t whole);

// ---- Layout

inline constexpr double WIDTH = 960;
inline constexpr double PLOT_LEFT = 90, PLOT_RIGHT = 880;
inline constexpr double LEGEND_ROW = 18;  // from one row of a legend to the next

// The colours, shapes and dashes of the highlighted files, in the order of their slots.
inline constexpr const char* HIGHLIGHT_COLOURS[HIGHLIGHT_MAX] = {chart::BLUE, chart::GREEN, chart::PURPLE,
                                                                 chart::ORANGE};
inline constexpr chart::Shape HIGHLIGHT_SHAPES[HIGHLIGHT_MAX] = {chart::Shape::square, chart::Shape::triangle,
                                                                 chart::Shape::diamond, chart::Shape::circle};
inline constexpr const char* HIGHLIGHT_DASHES[HIGHLIGHT_MAX] = {nullptr, "7 3", "2 2", "9 3 2 3"};

// Legend entries from `x` at baseline `y`, wrapping onto rows of their own where they
// do not fit before `right`; returns the baseline of the last row.
double legend_rows(chart::Svg& svg, double x, double y, double right, const std::vector<chart::LegendEntry>& keys);

// An axis for values from `low` to `high` (>= 1): a log scale when they span more than
// two decades, else a linear one from 0. fraction() maps a value onto 0 .. 1.
struct Axis {
  bool log = false;
  chart::LogScale scale{1};
  chart::Ticks ticks;
  double top = 1;
  double fraction(double value) const;
};
Axis axis_for(double low, double high);
void left_axis(chart::Svg& svg, const chart::Frame& frame, const Axis& axis, const std::string& title);

// ---- Panels
//
// Each draws from `top` down and returns how far down it drew.

// (a) reach per window length, with the flagged share and the lines and files per length
// `pair` names the pair drawn where the tables hold several, else is empty
double reach_panel(chart::Svg& svg, double top, const Detail& detail, const std::vector<const Highlighted*>& shown,
                   bool histogram, const std::string& pair);
// (b) mean window length against mean true reach, per file
double means_panel(chart::Svg& svg, double top, const Detail& detail, const std::string& pair);
// (c), (d) and (e): mean reach in bits, the flagged share and the code length per coded
// symbol against the state's width, per order
double sweep_panels(chart::Svg& svg, double top, const std::map<PairKey, PairSums>& sums);

}  // namespace reachback::study::picture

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
#include "study/tables/pool.h"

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

// ---- Panel (b): the files' means, in memory that does not grow with the files

// Up to this many files, bars beside each other; beyond, a scatter of one dot each; beyond
// DOTS_MAX, of cells shaded by how many files fall in them.
inline constexpr std::size_t BAR_FILES_MAX = 24;
inline constexpr std::size_t DOTS_MAX = 2000;
// The files numbered and listed: those furthest from reach = window.
inline constexpr std::size_t OUTLIERS = 8;

// The files of a scatter of cells, counted in the cells of a fine grid over (mean window,
// mean reach), one scale for both: on a log scale, cells of 1/1024 decade, on a linear
// one of a thousandth (the tables' own step), each doubled on both sides (level + 1)
// whenever more than CELLS_MAX cells are taken. The cells drawn are made of whole fine
// cells, so that every file is counted in the cell drawn around its point, exactly: as
// long as the fine cells are no larger than the drawn ones, which CELLS_MAX assures (a
// grid that holds more than 256 x 256 cells spans more than 256 of them on one side, and
// after halving 128, more than the 88 cells of 5 px that the scatter's 440 px hold).
class Grid {
 public:
  static constexpr std::size_t CELLS_MAX = std::size_t{1} << 16;
  static constexpr std::int64_t LOG_STEPS = 1024;  // fine cells per decade, at level 0
  explicit Grid(bool log) : log_(log) {}

  struct Cell {
    std::uint64_t files = 0;
    std::uint64_t window_low = UINT64_MAX, window_high = 0, reach_low = UINT64_MAX, reach_high = 0;  // thousandths
    void add(const Cell& other);
  };
  // A file's means, in thousandths (the tables' three decimals, exactly).
  void add(std::uint64_t window_milli, std::uint64_t reach_milli);
  bool log() const { return log_; }
  int level() const { return level_; }
  // Where a value of `milli` thousandths falls at level 0 (floor of log10 * LOG_STEPS, or
  // the thousandths themselves); at level k, that >> k, rounded down.
  std::int64_t fine_index(std::uint64_t milli) const;
  // Every cell taken, by (column, row) of the current level.
  const std::unordered_map<std::uint64_t, Cell>& cells() const { return cells_; }
  static std::uint64_t key(std::int64_t column, std::int64_t row) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(column)) << 32) | static_cast<std::uint32_t>(row);
  }
  static std::int64_t column_of(std::uint64_t key) { return static_cast<std::int32_t>(key >> 32); }
  static std::int64_t row_of(std::uint64_t key) { return static_cast<std::int32_t>(key & 0xFFFFFFFFu); }

 private:
  void coarsen();
  bool log_;
  int level_ = 0;
  std::unordered_map<std::uint64_t, Cell> cells_;
};

// What panel (b) keeps of the files that code something: every one while they are few
// (bars, dots), beyond that the two grids, of which the axis drawn chooses one; and
// always the range of their means, the files furthest from reach = window and counts.
class Means {
 public:
  void add(const FilePoint& point);
  std::uint64_t count() const { return count_; }
  bool few() const { return count_ <= DOTS_MAX; }
  const std::vector<FilePoint>& points() const { return points_; }  // every file, while few()
  const std::vector<FilePoint>& outliers() const { return outliers_; }  // furthest first
  std::uint64_t beyond() const { return beyond_; }  // mean reach >= mean window
  double low() const { return low_; }    // of both means, over every file
  double high() const { return high_; }
  const Grid& grid(bool log) const { return log ? log_grid_ : linear_grid_; }

 private:
  void into_grids(const FilePoint& point);
  std::uint64_t count_ = 0, beyond_ = 0;
  double low_ = 1e300, high_ = 0;
  std::vector<FilePoint> points_;
  std::vector<FilePoint> outliers_;
  std::vector<std::uint64_t> outlier_order_;  // each outlier's place in the table
  Grid log_grid_{true}, linear_grid_{false};
};

// How far a file lies from reach = window: |ln(mean reach / mean window)|, its distance
// from the diagonal on log axes.
double distance_of(const FilePoint& point);

// The files that panel (b) has no point for: how many, and the first few by name.
struct Asides {
  static constexpr std::size_t NAMED = 8;
  std::uint64_t count = 0;
  std::vector<FileAside> first;
};

// Everything that panels (a) and (b) draw, for one pair.
struct Detail {
  std::array<LengthSums, LENGTH_CAP + 1> lengths{};  // [window length], 1 .. LENGTH_CAP
  std::vector<Counts> histogram = std::vector<Counts>(LENGTH_CAP + 1);  // [window length] -> lines of each reach
  std::uint64_t file_rows = 0;
  Means means;                       // the files that code something
  Asides asides;                     // the others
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

// A label at the end of a line: its text in the line's colour, `x` and `y` the end's.
struct LineEnd {
  double x, y;
  std::string text;
  const char* colour;
};
// The labels beside their lines' ends, top to bottom, each moved at least a label's
// height below another that ends near it, so that lines that end together keep theirs
// apart.
void line_end_labels(chart::Svg& svg, std::vector<LineEnd> ends);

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
double means_panel(chart::Svg& svg, double top, const Means& means, const std::string& pair);
// (c), (d) and (e): mean reach in bits, the flagged share and the code length per coded
// symbol against the state's width, per order
double sweep_panels(chart::Svg& svg, double top, const std::map<PairKey, PairSums>& sums);

}  // namespace reachback::study::picture

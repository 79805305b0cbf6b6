// Charts: the SVG drawing that reachback-report and reachback-study share, and the exact
// decimals that both print, in their pictures and in their tables.
//
// Read me first:
//  - A picture is one self-contained SVG document: white background, a <title> and a
//    <desc> for readers that do not see it, then text, lines and shapes at absolute
//    coordinates. No scripts, no external fonts or files.
//  - Numbers on axes come from ticks(): round steps (1, 2, 2.5 or 5 times a power of ten),
//    never a repeated label, and whole numbers only where the quantity is a count.
//  - Every number written into the document goes through number(), which uses a fixed
//    "C" format, so the bytes do not depend on the locale; a figure that must be exact
//    (a mean, a share) goes through ratio(), in integers alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reachback::chart {

inline constexpr const char* BLUE = "#4C78A8";       // lines, mean window length, reach
inline constexpr const char* RED = "#D6604D";        // flagged share, the flag threshold
inline constexpr const char* DARK_RED = "#A03020";   // text on the red axis
inline constexpr const char* LIGHT_BLUE = "#A9C4E0"; // bands
inline constexpr const char* GREEN = "#54A24B";
inline constexpr const char* PURPLE = "#9D6BB0";
inline constexpr const char* ORANGE = "#E58A1F";
inline constexpr const char* GRID = "#DDDDDD";
inline constexpr const char* INK = "#222222";

// A line of at most this many points gets a marker on each; a longer one reads as a line.
inline constexpr std::size_t MARKERS_MAX = 60;
// Tick labels stand this far below a frame's bottom edge (their baseline).
inline constexpr double TICK_LABEL_DROP = 20;

// ---- Numbers and text

std::string number(double value, int decimals = 1);  // "%.*f" in the C locale
std::string grouped(std::uint64_t value);             // 1,234,567
// Text that any XML reader takes, whatever bytes it came from (a file's name may hold any):
// valid UTF-8 is kept, and every control byte, and every byte that is not part of valid
// UTF-8 (or that would make a character XML forbids), is shown as \xNN.
std::string shown(std::string_view text);
// At most `characters` characters of shown(text), cut between characters and ending in
// "..." when cut.
std::string shortened(std::string_view text, std::size_t characters);
std::size_t characters(std::string_view utf8);  // of valid UTF-8
std::string escaped(std::string_view text);      // shown, then escaped for XML text and attributes
// At most `characters` characters of shown(text), cut in the middle where too long, so
// that both ends of a path stay: "corpus/share/...-1.2/changelog". The head keeps a third.
std::string shortened_middle(std::string_view text, std::size_t characters);
// About how wide shown text is at `size` px in DejaVu Sans, the first font the documents
// name: each printable ASCII character's own advance, rounded up to 1/20 em, and 1 em for
// every other character (wider than any of DejaVu's accented letters, and as wide as the
// CJK characters that other fonts draw). An upper bound for placing labels.
double text_width(std::string_view shown_text, double size);
// "1 line", "2 lines": the count, grouped, and the noun in the right number.
std::string counted(std::uint64_t count, std::string_view singular, std::string_view plural);

// ---- Exact decimals

// The one width for exact sums and their ratios: a sum of 2^64 lines times thousandths of
// a mean (below 2^31) needs 95 bits.
__extension__ using Wide = __int128;
// The longest text of ratio(): a sign, 39 digits, a point and RATIO_PLACES_MAX decimals.
inline constexpr unsigned RATIO_PLACES_MAX = 3;
inline constexpr std::size_t RATIO_TEXT_MAX = 1 + 39 + 1 + RATIO_PLACES_MAX;
// numerator / denominator (>= 1) with `places` (0 .. 3) decimals, an exact half rounded up
// (towards +infinity), in integer arithmetic: floor((2 * 10^places * n + d) / 2d) of
// 10^-places. 7 / 2 -> "3.5" with 1 place, -3 / 2000 -> "-0.001" with 3, never "-0.000".
// |numerator| and denominator below 2^115. In 64 bits where that cannot overflow.
std::string ratio(Wide numerator, Wide denominator, unsigned places);
// The same into `out` (room for RATIO_TEXT_MAX characters): its length.
std::size_t ratio_into(char* out, Wide numerator, Wide denominator, unsigned places);
// 100 * part / whole with one decimal, as ratio() rounds it; "0.0" for an empty whole:
// (1, 8) -> "12.5".
std::string percent(std::uint64_t part, std::uint64_t whole);

// ---- Axes

// The smallest of 1, 1.5, 2, 2.5, 3, 4, 5, 6, 8 times a power of ten that is >= value > 0.
double nice_ceiling(double value);

struct Ticks {
  std::vector<double> values;  // from `low` upwards, the last one at or above `high`
  int decimals = 0;            // enough to tell the labels apart
};
// At most about `count` round ticks covering low .. high. With `whole`, the step is at
// least 1 and every tick a whole number, as for counts and positions.
Ticks ticks(double low, double high, int count, bool whole);

// A log scale from 10^-0.3 (about 0.5, so that a value of 1 stays visible) up to
// 10^decades, for values >= 1.
struct LogScale {
  int decades;
  double fraction(double value) const;
};
LogScale log_scale_for(double top);  // decades enough to hold top

// A plot area in the document's coordinates, and the mapping of data onto it.
struct Frame {
  double left, right, top, bottom;
  double x(double fraction) const { return left + fraction * (right - left); }
  double y(double fraction) const { return bottom - fraction * (bottom - top); }
};

// ---- Places on the document

// A rectangle in the document's coordinates.
struct Box {
  double left, top, right, bottom;
};

// The parts of a document that something is drawn on, in square cells of CELL px, for
// putting labels where they cover nothing. Marking and testing both take every cell that
// a box touches, so a box found free overlaps no box marked.
class Occupancy {
 public:
  static constexpr double CELL = 2;
  Occupancy(double width, double height);
  void mark(const Box& box);
  bool free(const Box& box) const;  // inside the document, and touching no marked cell
 private:
  std::size_t columns_, rows_;
  std::vector<bool> taken_;
};

// ---- The document

using Points = std::vector<std::pair<double, double>>;

// Shapes of markers, so that lines of several colours stay apart where they cross.
enum class Shape { circle, square, triangle, diamond };

// A legend entry: how its key is drawn, in which colour, and its label.
enum class Key { bar, line, dashed_line, band, marker, hollow_marker, line_marker };
struct LegendEntry {
  Key key;
  const char* colour;
  std::string_view label;
  Shape shape = Shape::circle;   // of marker, hollow_marker and line_marker
  const char* dash = nullptr;    // of line_marker: a stroke-dasharray, or none
};

class Svg {
 public:
  Svg(double width, double height, std::string_view title, std::string_view description);

  void text(double x, double y, std::string_view content, const char* anchor = "start", int size = 14,
            std::string_view attributes = "");
  void line(double x1, double y1, double x2, double y2, const char* colour, double width = 1,
            std::string_view attributes = "");
  void polyline(const Points& points, const char* colour, double width, std::string_view attributes = "");
  void polygon(const Points& points, const char* fill, double opacity);
  void rect(double x, double y, double width, double height, const char* fill, std::string_view attributes = "");
  void circle(double x, double y, double radius, const char* fill, const char* stroke = nullptr,
              std::string_view attributes = "");
  // A marker of `shape` about 2 * radius across; hollow (white inside) when `hollow`.
  void marker(Shape shape, double x, double y, double radius, const char* colour, bool hollow = false);

  // A group of the shapes drawn until group_end, with a tooltip: readers that hover over
  // them see `tooltip` (a file's full name, say).
  void group_begin(std::string_view tooltip);
  // The same with a tooltip of several lines, one per entry (each shown and escaped).
  void group_begin(const std::vector<std::string>& tooltip_lines);
  void group_end();

  // Keys and labels side by side, the first key at x, the labels' baseline at y.
  void legend(double x, double y, const std::vector<LegendEntry>& entries);
  // How wide legend() draws `entries`, for placing it flush right.
  static double legend_width(const std::vector<LegendEntry>& entries);

  // Axis helpers on a frame: grid lines with labels on the left, labels on the right,
  // ticks with labels along the bottom; labels rotated for the side titles.
  void left_axis(const Frame& frame, const Ticks& ticks, double top_value, std::string_view title);
  // Grid lines and labels 1, 10, 100, 1k, 10k, ... on the left, for a log scale.
  void log_axis(const Frame& frame, const LogScale& scale, std::string_view title);
  void right_axis(const Frame& frame, const Ticks& ticks, double top_value, std::string_view title,
                  const char* colour, const char* label_colour);
  // `label` turns a tick value into its text; `at` maps the value to x.
  template <typename Label, typename At>
  void bottom_axis(const Frame& frame, const Ticks& ticks, Label label, At at, std::string_view title) {
    line(frame.left, frame.bottom, frame.right, frame.bottom, INK);
    for (double value : ticks.values) {
      const double x = at(value);
      if (x < frame.left - 0.5 || x > frame.right + 0.5) continue;
      line(x, frame.bottom, x, frame.bottom + 5, INK);
      text(x, frame.bottom + TICK_LABEL_DROP, label(value), "middle", 13);
    }
    text((frame.left + frame.right) / 2, frame.bottom + 42, title, "middle", 14);
  }

  // The document's height, for a document whose content decides it.
  void set_height(double height);

  // The finished document; the Svg is spent afterwards.
  std::string finish();

 private:
  void left_title(const Frame& frame, std::string_view title);
  std::string out_;
  double width_;
  std::string title_, description_;
  std::size_t header_size_;
};

}  // namespace reachback::chart

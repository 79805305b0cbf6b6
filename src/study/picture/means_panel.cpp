// Study picture, panel (b): each file's mean window length against its mean true reach.
// Bars for a few files; beyond, a scatter of dots, or of cells shaded by how many files
// fall in them, with the files furthest from reach = window numbered and listed. What the
// panel keeps of the files (Means, Grid) is here too: it holds its memory, and the SVG its
// size, at any number of files.
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "study/picture/parts.h"

namespace reachback::study::picture {

namespace {

// Beyond DOTS_MAX files, cells of about CELL px shaded by their files.
constexpr double CELL = 5;
// The cells whose files' count and range a tooltip gives: the densest.
constexpr std::size_t TOLD_CELLS = 32;
constexpr double SCATTER_SIZE = 440;  // the scatter's frame is square: reach = window at 45 degrees
constexpr double DOT_RADIUS = 2.6;
constexpr double LABEL_SIZE = 11;

std::string values_of(const FilePoint& point) {
  return point.file + ": " + chart::counted(point.lines, "line", "lines") + ", mean window length " +
         point.window_text + ", mean true reach " + point.reach_text + ", flagged " + chart::grouped(point.flagged) +
         " (" + percent(point.flagged, point.lines) + ")";
}

// One axis for the files' mean windows and mean reaches alike, for the bars: from 0, or
// log where they span more than two decades, or where the largest is over SQUASH times
// the middle one, so that one file of long windows leaves the others readable.
constexpr double SQUASH = 10;

Axis axis_of_means(const std::vector<FilePoint>& points) {
  double low = 1e300, high = 1;
  std::vector<double> values;
  for (const FilePoint& point : points) {
    low = std::min({low, point.mean_window, point.mean_reach});
    high = std::max({high, point.mean_window, point.mean_reach});
    values.insert(values.end(), {point.mean_window, point.mean_reach});
  }
  Axis axis = axis_for(low, high);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  if (!axis.log && high > SQUASH * std::max(values[values.size() / 2], 1.0)) {
    axis.log = true;
    axis.scale = chart::log_scale_for(high);
  }
  return axis;
}

// ---- Bars

constexpr std::size_t BAR_LABEL_MAX = 24;
constexpr double TURNED_ROOM = 110;

bool separator(char c) { return c == '/' || c == '-' || c == '_' || c == '.' || c == ' '; }

// The length of the prefix that every name shares, cut just after a separator so that no
// word is split, and short of each whole name: what the labels drop.
std::size_t shared_prefix(const std::vector<FilePoint>& points) {
  if (points.size() < 2) return 0;
  const std::string& first = points.front().file;
  std::size_t length = first.size();
  for (const FilePoint& point : points)
    length = static_cast<std::size_t>(
        std::mismatch(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(std::min(length, point.file.size())),
                      point.file.begin())
            .first -
        first.begin());
  auto back_to_separator = [&] {
    while (length > 0 && !separator(first[length - 1])) --length;
  };
  back_to_separator();
  for (const FilePoint& point : points)
    while (length > 0 && length >= point.file.size()) {
      --length;
      back_to_separator();
    }
  return length;
}

// Each bar's label: its name without the shared prefix, cut in the middle to at most
// limits[k] characters, keeping both ends. Labels that would be alike grow, both ends at
// once, until they differ or are whole, so that no two bars share one (unless their
// names are the same).
std::vector<std::string> bar_labels(const std::vector<FilePoint>& points, std::size_t prefix,
                                    std::vector<std::size_t> limits) {
  std::vector<std::string> labels(points.size());
  for (bool grown = true; grown;) {
    for (std::size_t k = 0; k < points.size(); ++k)
      labels[k] = chart::shortened_middle(std::string_view(points[k].file).substr(prefix), limits[k]);
    grown = false;
    std::map<std::string, std::vector<std::size_t>> alike;
    for (std::size_t k = 0; k < points.size(); ++k) alike[labels[k]].push_back(k);
    for (const auto& [label, bars] : alike) {
      if (bars.size() < 2) continue;
      for (const std::size_t k : bars)
        if (chart::characters(labels[k]) < chart::characters(chart::shown(points[k].file.substr(prefix)))) {
          ++limits[k];
          grown = true;
        }
    }
  }
  return labels;
}

double bar_chart(chart::Svg& svg, const chart::Frame& frame, const std::vector<FilePoint>& points) {
  const Axis axis = axis_of_means(points);
  left_axis(svg, frame, axis, "symbols");
  svg.line(frame.left, frame.bottom, frame.right, frame.bottom, chart::INK);
  const double group = (frame.right - frame.left) / static_cast<double>(points.size());
  const double bar = std::min(40.0, group * 0.35);
  const std::size_t prefix = shared_prefix(points);
  std::vector<std::size_t> limits(points.size(), BAR_LABEL_MAX);
  std::vector<std::string> labels = bar_labels(points, prefix, limits);
  bool turned = false;
  for (const std::string& label : labels) turned = turned || chart::text_width(label, 12) > group - 4;
  if (turned) {
    // turned by 40 degrees, a label reaches cos 40 of its width to the left: the first
    // bars' labels are cut shorter to stay on the page
    for (std::size_t k = 0; k < points.size(); ++k) {
      const double x = frame.left + (static_cast<double>(k) + 0.5) * group + 4;
      while (limits[k] > 6 &&
             chart::text_width(chart::shortened_middle(std::string_view(points[k].file).substr(prefix), limits[k]),
                               12) * 0.77 > x - 4)
        --limits[k];
    }
    labels = bar_labels(points, prefix, limits);
  }
  const bool values_fit = group >= 80;  // two numbers of up to 9 characters side by side
  for (std::size_t k = 0; k < points.size(); ++k) {
    const FilePoint& point = points[k];
    const double centre = frame.left + (static_cast<double>(k) + 0.5) * group;
    const double window_y = frame.y(axis.fraction(point.mean_window));
    const double reach_y = frame.y(axis.fraction(point.mean_reach));
    svg.group_begin(values_of(point));
    svg.rect(centre - bar - 2, window_y, bar, frame.bottom - window_y, chart::BLUE);
    svg.rect(centre + 2, reach_y, bar, frame.bottom - reach_y, chart::RED);
    if (values_fit) {
      svg.text(centre - bar / 2 - 2, window_y - 5, point.window_text, "middle", 11);
      svg.text(centre + bar / 2 + 2, reach_y - 5, point.reach_text, "middle", 11);
    }
    if (turned) {
      const double x = centre + 4, y = frame.bottom + 14;
      svg.text(x, y, labels[k], "end", 12,
               "transform=\"rotate(-40 " + chart::number(x, 1) + " " + chart::number(y, 1) + ")\"");
    } else {
      svg.text(centre, frame.bottom + 18, labels[k], "middle", 12);
    }
    svg.group_end();
  }
  const double bottom = frame.bottom + 40 + (turned ? TURNED_ROOM - 12 : 0);
  const std::string dropped = points.front().file.substr(0, prefix);
  svg.text((frame.left + frame.right) / 2, bottom,
           dropped.empty() ? "file" : "file (each name after " + chart::shortened_middle(dropped, 40) + ")", "middle",
           14);
  return bottom + 8;
}

// ---- Scatter

// The scatter's axis, the same on both sides so that reach = window is the diagonal: a
// log scale over the values' own range where they span more than SPAN_LOG, else linear
// from 0.
constexpr double SPAN_LOG = 4;

struct ScatterAxis {
  bool log = false;
  double low = 0, high = 1;  // the frame's edges: values, or their log10 on a log scale
  std::vector<double> ticks;
  double fraction(double value) const {
    return ((log ? std::log10(value) : value) - low) / (high - low);
  }
};

// `low` and `high`: the least and the greatest of every file's two means
ScatterAxis scatter_axis(double low, double high) {
  ScatterAxis axis;
  low = std::max(low, 0.5);
  high = std::max(high, low * 1.5);
  axis.log = high / low > SPAN_LOG;
  if (!axis.log) {
    const chart::Ticks ticks = chart::ticks(0, high, 5, false);
    axis.ticks = ticks.values;
    axis.high = ticks.values.back();
    return axis;
  }
  axis.low = std::log10(low / 1.2);
  axis.high = std::log10(high * 1.2);
  // round values at least 32 px apart (of the frame's 440): 1, 2, 5 times powers of ten,
  // or only the powers where those crowd
  const double per_decade = 440 / (axis.high - axis.low);
  const std::vector<double> steps = per_decade >= 110 ? std::vector<double>{1, 2, 5} : std::vector<double>{1};
  for (int power = static_cast<int>(std::floor(axis.low)); power <= static_cast<int>(std::ceil(axis.high)); ++power)
    for (const double step : steps) {
      const double value = step * std::pow(10.0, power);
      if (std::log10(value) >= axis.low && std::log10(value) <= axis.high) axis.ticks.push_back(value);
    }
  return axis;
}

std::string tick_label(double value) {
  if (value >= 1000) return chart::number(value / 1000, std::fmod(value, 1000) == 0 ? 0 : 1) + "k";
  return chart::number(value, value >= 1 ? 0 : 1);
}

struct Scatter {
  chart::Frame frame;
  ScatterAxis axis;
  double x(double value) const { return frame.x(axis.fraction(value)); }
  double y(double value) const { return frame.y(axis.fraction(value)); }
};

void scatter_axes(chart::Svg& svg, const Scatter& scatter) {
  const chart::Frame& frame = scatter.frame;
  const std::string scale = scatter.axis.log ? " (log scale)" : "";
  chart::Ticks ticks;
  ticks.values = scatter.axis.ticks;
  for (const double value : ticks.values) {
    const double x = scatter.x(value), y = scatter.y(value);
    svg.line(x, frame.top, x, frame.bottom, chart::GRID);
    svg.line(frame.left, y, frame.right, y, chart::GRID);
    svg.text(frame.left - 8, y + 5, tick_label(value), "end", 13);
  }
  const double middle = (frame.top + frame.bottom) / 2;
  svg.text(28, middle, "mean true reach" + scale, "middle", 14, "transform=\"rotate(-90 28 " + chart::number(middle) + ")\"");
  svg.bottom_axis(frame, ticks, tick_label, [&](double value) { return scatter.x(value); }, "mean window length" + scale);
  svg.line(frame.left, frame.top, frame.left, frame.bottom, chart::INK);
  // reach = window, corner to corner
  svg.line(frame.left, frame.bottom, frame.right, frame.top, chart::RED, 1.5, "stroke-dasharray=\"6 4\"");
}

void dots(chart::Svg& svg, const Scatter& scatter, const std::vector<FilePoint>& points, chart::Occupancy& taken) {
  const double opacity = std::clamp(8 / std::sqrt(static_cast<double>(points.size())), 0.15, 0.85);
  const std::string fill = "fill-opacity=\"" + chart::number(opacity, 2) + "\"";
  for (const FilePoint& point : points) {
    const double x = scatter.x(point.mean_window), y = scatter.y(point.mean_reach);
    svg.group_begin(values_of(point));
    svg.circle(x, y, DOT_RADIUS, chart::BLUE, nullptr, fill);
    svg.group_end();
    taken.mark({x - DOT_RADIUS - 1, y - DOT_RADIUS - 1, x + DOT_RADIUS + 1, y + DOT_RADIUS + 1});
  }
}

// Shades of a cell by its files, class c holding ceil(10^(c/2)) .. ceil(10^((c+1)/2)) - 1:
// 1-3, 4-9, 10-31, 32-99, ...
const char* const SHADES[] = {"#A9C4E0", "#7FA6CE", "#5688BC", "#3B6CA3", "#2A5287", "#1B3A6B", "#0E2550", "#061638"};
constexpr int SHADE_COUNT = static_cast<int>(std::size(SHADES));

int shade_of(std::uint64_t files) {
  int shade = 0;
  while (shade + 1 < SHADE_COUNT && static_cast<double>(files) >= std::ceil(std::pow(10.0, (shade + 1) / 2.0)))
    ++shade;
  return shade;
}

std::string shade_range(int shade) {
  const auto low = static_cast<std::uint64_t>(std::ceil(std::pow(10.0, shade / 2.0)));
  if (shade + 1 == SHADE_COUNT) return chart::grouped(low) + "+";
  const auto high = static_cast<std::uint64_t>(std::ceil(std::pow(10.0, (shade + 1) / 2.0))) - 1;
  return low == high ? chart::grouped(low) : chart::grouped(low) + "-" + chart::grouped(high);
}

// `value` / `by`, rounded down, for a `by` >= 1
std::int64_t floor_div(std::int64_t value, std::int64_t by) {
  return value / by - (value % by != 0 && value < 0 ? 1 : 0);
}

// One cell drawn: whole cells of the fine grid, `side` of them on each side.
struct DrawnCell {
  std::int64_t column = 0, row = 0;
  Grid::Cell files;
};

// The cells drawn, made of the grid's: top row first, each row from the left.
std::vector<DrawnCell> drawn_cells(const Grid& grid, std::int64_t side) {
  std::map<std::pair<std::int64_t, std::int64_t>, Grid::Cell> drawn;  // (-row, column)
  for (const auto& [key, cell] : grid.cells())
    drawn[{-floor_div(Grid::row_of(key), side), floor_div(Grid::column_of(key), side)}].add(cell);
  std::vector<DrawnCell> cells;
  cells.reserve(drawn.size());
  for (const auto& [at, files] : drawn) cells.push_back({at.second, -at.first, files});
  return cells;
}

std::string cell_tooltip(const Grid::Cell& cell) {
  auto range = [](std::uint64_t low, std::uint64_t high) {
    return chart::ratio(low, 1000, 3) + (low == high ? "" : " to " + chart::ratio(high, 1000, 3));
  };
  return chart::counted(cell.files, "file", "files") + ", mean window length " +
         range(cell.window_low, cell.window_high) + ", mean true reach " + range(cell.reach_low, cell.reach_high);
}

// The cells, each shaded by its files, the densest with a tooltip of their count and
// range; returns the shades used and the side of a cell in px.
std::pair<std::vector<bool>, double> cells(chart::Svg& svg, const Scatter& scatter, const Means& means,
                                           chart::Occupancy& taken) {
  const chart::Frame& frame = scatter.frame;
  const ScatterAxis& axis = scatter.axis;
  const Grid& grid = means.grid(axis.log);
  // a fine cell on the axis (decades, or values), and how many of them a drawn cell spans
  const double fine = std::ldexp(1.0, grid.level()) / (axis.log ? static_cast<double>(Grid::LOG_STEPS) : 1000.0);
  const double span = axis.high - axis.low;
  const std::int64_t side =
      std::max<std::int64_t>(1, std::llround(CELL / (frame.right - frame.left) * span / fine));
  const double unit = static_cast<double>(side) * fine;  // a drawn cell on the axis
  auto x_at = [&](double at) { return std::clamp(frame.x((at - axis.low) / span), frame.left, frame.right); };
  auto y_at = [&](double at) { return std::clamp(frame.y((at - axis.low) / span), frame.top, frame.bottom); };
  const std::vector<DrawnCell> drawn = drawn_cells(grid, side);
  std::vector<std::size_t> densest(drawn.size());
  for (std::size_t k = 0; k < drawn.size(); ++k) densest[k] = k;
  const std::size_t told = std::min(TOLD_CELLS, drawn.size());
  std::partial_sort(densest.begin(), densest.begin() + static_cast<std::ptrdiff_t>(told), densest.end(),
                    [&](std::size_t a, std::size_t b) {
                      return drawn[a].files.files != drawn[b].files.files ? drawn[a].files.files > drawn[b].files.files
                                                                          : a < b;
                    });
  std::vector<bool> tells(drawn.size(), false);
  for (std::size_t k = 0; k < told; ++k) tells[densest[k]] = true;
  std::vector<bool> used(SHADE_COUNT, false);
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    const DrawnCell& cell = drawn[k];
    const double left = x_at(static_cast<double>(cell.column) * unit);
    const double right = x_at(static_cast<double>(cell.column + 1) * unit);
    const double top = y_at(static_cast<double>(cell.row + 1) * unit);
    const double bottom = y_at(static_cast<double>(cell.row) * unit);
    const int shade = shade_of(cell.files.files);
    used[static_cast<std::size_t>(shade)] = true;
    if (tells[k]) svg.group_begin(cell_tooltip(cell.files));
    svg.rect(left, top, right - left, bottom - top, SHADES[shade]);
    if (tells[k]) svg.group_end();
    taken.mark({left, top, right, bottom});
  }
  return {used, (frame.right - frame.left) * unit / span};
}

// ---- The files furthest from reach = window

// The number of an outlier beside its dot, on no dot, cell or other label: the free place
// nearest to the dot (on a grid of 3 px, up to the whole frame), away from the diagonal
// where one is free within 90 px.
void number_outlier(chart::Svg& svg, const Scatter& scatter, double x, double y, const std::string& number,
                    chart::Occupancy& taken, const chart::Occupancy& strict) {
  const double width = chart::text_width(number, LABEL_SIZE) + 4, height = LABEL_SIZE + 3;
  const chart::Frame& frame = scatter.frame;
  struct Place {
    double distance, x, y;
  };
  std::vector<Place> places;
  for (double cy = frame.top + height / 2; cy <= frame.bottom - height / 2; cy += 3)
    for (double cx = frame.left + width / 2; cx <= frame.right - width / 2; cx += 3) {
      const double distance = std::hypot(cx - x, cy - y);
      if (distance >= 8) places.push_back({distance, cx, cy});
    }
  std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.distance < b.distance; });
  auto box_at = [&](const Place& place) {
    return chart::Box{place.x - width / 2, place.y - height / 2, place.x + width / 2, place.y + height / 2};
  };
  const Place* chosen = nullptr;
  for (const Place& place : places) {
    if (place.distance > 90) break;
    if (strict.free(box_at(place)) && taken.free(box_at(place))) {
      chosen = &place;
      break;
    }
  }
  for (const Place& place : places) {
    if (chosen != nullptr) break;
    if (taken.free(box_at(place))) chosen = &place;
  }
  if (chosen == nullptr) return;  // a frame full to the brim: the list still names it
  const chart::Box box = box_at(*chosen);
  taken.mark(box);
  if (chosen->distance > 12) {
    const double reach = (chosen->distance - std::max(width, height) / 2) / chosen->distance;
    svg.line(x, y, x + (chosen->x - x) * reach, y + (chosen->y - y) * reach, "#555555", 0.8);
  }
  svg.text(chosen->x, box.bottom - 3.5, number, "middle", static_cast<int>(LABEL_SIZE), "font-weight=\"bold\"");
}

}  // namespace

// ---- The panel

namespace {

// The key beside the scatter: what a mark is, the outliers listed, the files each side of
// the diagonal. Returns how far down it drew.
double scatter_key(chart::Svg& svg, double left, double top, const Means& means, const std::vector<bool>& shades,
                   double cell_px) {
  const std::vector<FilePoint>& outliers = means.outliers();
  double y = top + 4;
  if (!shades.empty()) {
    svg.text(left, y, "files in a cell of " + chart::number(cell_px, 1) + " px:", "start", 12);
    y += 18;
    double x = left;
    for (int shade = 0; shade < SHADE_COUNT; ++shade) {
      if (!shades[static_cast<std::size_t>(shade)]) continue;
      const std::string label = shade_range(shade);
      const double width = 16 + chart::text_width(label, 11) + 10;
      if (x + width > WIDTH - 8) x = left, y += 16;
      svg.rect(x, y - 10, 11, 11, SHADES[shade]);
      svg.text(x + 15, y, label, "start", 11);
      x += width;
    }
    y += 22;
  }
  const std::uint64_t beyond = means.beyond();
  svg.text(left, y, "mean reach at least the mean window: " + chart::counted(beyond, "file", "files"), "start", 12);
  svg.text(left, y + 16, "mean reach below the mean window: " + chart::counted(means.count() - beyond, "file", "files"),
           "start", 12);
  y += 16;
  y += 28;
  svg.text(left, y, "Furthest from reach = window,", "start", 13, "font-weight=\"bold\"");
  svg.text(left, y + 16, "by |log(mean reach / mean window)|:", "start", 13, "font-weight=\"bold\"");
  y += 36;
  for (std::size_t k = 0; k < outliers.size(); ++k) {
    const FilePoint& point = outliers[k];
    const double room = WIDTH - 8 - (left + 18);
    std::size_t limit = 80;
    std::string name = chart::shortened_middle(point.file, limit);
    while (limit > 8 && chart::text_width(name, 12) > room) name = chart::shortened_middle(point.file, --limit);
    svg.group_begin(values_of(point));
    svg.text(left, y, std::to_string(k + 1), "start", 12, "font-weight=\"bold\"");
    svg.text(left + 18, y, name, "start", 12);
    svg.text(left + 18, y + 15,
             "window " + point.window_text + ", reach " + point.reach_text + ", " +
                 chart::counted(point.lines, "line", "lines"),
             "start", 11, "fill=\"#555555\"");
    svg.group_end();
    y += 36;
  }
  return y;
}

double scatter_chart(chart::Svg& svg, const chart::Frame& frame, const Means& means) {
  const Scatter scatter{frame, scatter_axis(means.low(), means.high())};
  scatter_axes(svg, scatter);
  chart::Occupancy taken(WIDTH, frame.bottom + 1);
  std::vector<bool> shades;
  double cell_px = 0;
  if (means.few())
    dots(svg, scatter, means.points(), taken);
  else
    std::tie(shades, cell_px) = cells(svg, scatter, means, taken);
  const std::vector<FilePoint>& outliers = means.outliers();
  // the outliers' own dots on top, ringed, then their numbers
  for (const FilePoint& point : outliers) {
    const double x = scatter.x(point.mean_window), y = scatter.y(point.mean_reach);
    svg.circle(x, y, 3.5, chart::BLUE, chart::INK);
    taken.mark({x - 5, y - 5, x + 5, y + 5});
  }
  chart::Occupancy strict = taken;  // and the diagonal, which a number should not hide where it can help it
  for (double t = 0; t <= 1; t += 0.002) {
    const double x = frame.left + t * (frame.right - frame.left), y = frame.bottom - t * (frame.bottom - frame.top);
    strict.mark({x - 1, y - 1, x + 1, y + 1});
  }
  for (std::size_t k = 0; k < outliers.size(); ++k)
    number_outlier(svg, scatter, scatter.x(outliers[k].mean_window), scatter.y(outliers[k].mean_reach),
                   std::to_string(k + 1), taken, strict);
  const double key_bottom = scatter_key(svg, frame.right + 40, frame.top, means, shades, cell_px);
  return std::max(frame.bottom + 50, key_bottom);
}

}  // namespace

double means_panel(chart::Svg& svg, double top, const Means& means, const std::string& pair) {
  const bool bars = means.count() <= BAR_FILES_MAX;
  svg.text(PLOT_LEFT, top,
           std::string(bars ? "(b) Mean window length and mean true reach, per file"
                            : "(b) Mean true reach against mean window length, per file") +
               (pair.empty() ? "" : " (" + pair + ")"),
           "start", 16, "font-weight=\"bold\"");
  const double legend_y = top + 24;
  if (bars)
    svg.legend(PLOT_LEFT, legend_y, {{chart::Key::bar, chart::BLUE, "mean window length"},
                                     {chart::Key::bar, chart::RED, "mean true reach"}});
  else
    svg.legend(PLOT_LEFT, legend_y,
               {{chart::Key::marker, chart::BLUE, means.few() ? "a file" : "files (shaded by count)"},
                {chart::Key::dashed_line, chart::RED, "reach = window"}});
  const chart::Frame frame{PLOT_LEFT, bars ? PLOT_RIGHT : PLOT_LEFT + SCATTER_SIZE, top + 44,
                           top + 44 + (bars ? 200 : SCATTER_SIZE)};
  if (means.count() == 0) {
    svg.text(WIDTH / 2, (frame.top + frame.bottom) / 2, "no coded positions", "middle", 16);
    return frame.bottom;
  }
  return bars ? bar_chart(svg, frame, means.points()) : scatter_chart(svg, frame, means);
}

// ---- What the panel keeps

double distance_of(const FilePoint& point) { return std::fabs(std::log(point.mean_reach / point.mean_window)); }

void Grid::Cell::add(const Cell& other) {
  files += other.files;
  window_low = std::min(window_low, other.window_low);
  window_high = std::max(window_high, other.window_high);
  reach_low = std::min(reach_low, other.reach_low);
  reach_high = std::max(reach_high, other.reach_high);
}

std::int64_t Grid::fine_index(std::uint64_t milli) const {
  if (!log_) return static_cast<std::int64_t>(milli);
  // the scatter's log axis starts at 0.5: a mean below it is drawn there
  const double value = std::max(static_cast<double>(milli) / 1000, 0.5);
  return static_cast<std::int64_t>(std::floor(std::log10(value) * static_cast<double>(LOG_STEPS)));
}

void Grid::add(std::uint64_t window_milli, std::uint64_t reach_milli) {
  // >> of a negative index rounds down (C++20), as the halving of the cells does
  const std::uint64_t at = key(fine_index(window_milli) >> level_, fine_index(reach_milli) >> level_);
  cells_[at].add({1, window_milli, window_milli, reach_milli, reach_milli});
  if (cells_.size() > CELLS_MAX) coarsen();
}

void Grid::coarsen() {
  std::unordered_map<std::uint64_t, Cell> halved;
  for (const auto& [at, cell] : cells_) halved[key(column_of(at) >> 1, row_of(at) >> 1)].add(cell);
  cells_ = std::move(halved);
  ++level_;
}

void Means::into_grids(const FilePoint& point) {
  const std::uint64_t window = thousandths(point.mean_window), reach = thousandths(point.mean_reach);
  log_grid_.add(window, reach);
  linear_grid_.add(window, reach);
}

void Means::add(const FilePoint& point) {
  ++count_;
  beyond_ += point.mean_reach >= point.mean_window ? 1 : 0;
  low_ = std::min({low_, point.mean_window, point.mean_reach});
  high_ = std::max({high_, point.mean_window, point.mean_reach});
  // the furthest first; on a tie the first in table order stays before
  const double distance = distance_of(point);
  const auto at = std::find_if(outliers_.begin(), outliers_.end(),
                               [&](const FilePoint& other) { return distance_of(other) < distance; });
  if (static_cast<std::size_t>(at - outliers_.begin()) < OUTLIERS) {
    outliers_.insert(at, point);
    if (outliers_.size() > OUTLIERS) outliers_.pop_back();
  }
  if (few()) {
    points_.push_back(point);
    return;
  }
  for (const FilePoint& kept : points_) into_grids(kept);
  std::vector<FilePoint>().swap(points_);
  into_grids(point);
}

}  // namespace reachback::study::picture

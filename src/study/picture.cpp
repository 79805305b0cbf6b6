#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "chart/chart.h"
#include "study/picture.h"

namespace reachback::study {

namespace {

constexpr double WIDTH = 960;
constexpr double PLOT_LEFT = 90, PLOT_RIGHT = 880;
constexpr double LEGEND_ROW = 18;  // from one row of a legend to the next
// A point or a share that rests on fewer lines than this is a hollow marker, as in the
// report: it says little.
constexpr std::uint64_t FEW_LINES = 30;
// Up to this many files, panel (b) is bars beside each other; beyond, a scatter.
constexpr std::size_t BAR_FILES_MAX = 24;
// Files named beside their point in the scatter: the ones furthest from reach = window.
constexpr std::size_t OUTLIER_LABELS = 8;
// Values that span more than this factor go on a log axis.
constexpr double LOG_SPAN = 100;

const char* const HIGHLIGHT_COLOURS[HIGHLIGHT_MAX] = {chart::BLUE, chart::GREEN, chart::PURPLE, chart::ORANGE};

// The base name of a path, for labels: a path's folders say little beside a chart.
std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

// A bar's label: the file's base name, up to BAR_LABEL_MAX characters. Where the labels
// do not fit side by side under their bars, they are turned, and take TURNED_ROOM more
// below the chart.
constexpr std::size_t BAR_LABEL_MAX = 24;
constexpr double LABEL_CHARACTER = 7.2;  // about the width of a character of a 12 px label
constexpr double TURNED_ROOM = 110;

std::string bar_label(const FileRow& row) { return chart::shortened(base_name(row.file()), BAR_LABEL_MAX); }

bool bar_labels_turned(const std::vector<const FileRow*>& files) {
  const double group = (PLOT_RIGHT - PLOT_LEFT) / static_cast<double>(files.size());
  for (const FileRow* row : files)
    if (static_cast<double>(chart::characters(bar_label(*row))) * LABEL_CHARACTER > group) return true;
  return false;
}

// An axis for values from `low` to `high` (>= 1): a log scale when they span more than
// two decades, else a linear one from 0. fraction() maps a value onto 0 .. 1.
struct Axis {
  bool log = false;
  chart::LogScale scale{1};
  chart::Ticks ticks;
  double top = 1;
  double fraction(double value) const { return log ? scale.fraction(value) : value / top; }
};

Axis axis_for(double low, double high) {
  Axis axis;
  high = std::max(high, 1.0);
  // Low ends up between 1 and high, so a mean of zero can neither divide by zero nor force a log
  // axis. Values from 0 to 50 give 50 / 1 and stay linear; 0 to 101 goes log, while a ratio of
  // exactly 100 does not.
  low = std::max(std::min(low, high), 1.0);
  axis.log = high / low > LOG_SPAN;
  if (axis.log) {
    axis.scale = chart::log_scale_for(high);
  } else {
    axis.ticks = chart::ticks(0, high, 5, high >= 5);
    // The axis ends at its last tick rather than at the data's maximum, so fraction() places the
    // ticks and the values on the same scale.
    axis.top = axis.ticks.values.back();
  }
  return axis;
}

void left_axis(chart::Svg& svg, const chart::Frame& frame, const Axis& axis, const std::string& title) {
  if (axis.log)
    svg.log_axis(frame, axis.scale, title + " (log scale)");
  else
    svg.left_axis(frame, axis.ticks, axis.top, title);
}

// Powers of ten along the bottom of a log scale.
void bottom_log_axis(chart::Svg& svg, const chart::Frame& frame, const chart::LogScale& scale, const std::string& title) {
  chart::Ticks powers;
  for (int k = 0; k <= scale.decades; ++k) powers.values.push_back(std::pow(10.0, k));
  svg.bottom_axis(
      frame, powers,
      [](double value) {
        static const char* const LABELS[] = {"1", "10", "100", "1k", "10k", "100k", "1M"};
        const auto k = static_cast<std::size_t>(std::lround(std::log10(value)));
        return std::string(k < std::size(LABELS) ? LABELS[k] : chart::number(value, 0));
      },
      [&](double value) { return frame.x(scale.fraction(value)); }, title + " (log scale)");
}

// ---- (a) Reach per window length

struct Pooled {
  std::uint64_t lines = 0;
  double reach_sum = 0;  // lines times their mean reach
};

void reach_panel(chart::Svg& svg, double top, const std::vector<LengthRow>& lengths,
                 const std::vector<const FileRow*>& highlighted, std::size_t files) {
  // the pooled mean reach of each length: the rows' means weighted by their lines
  std::map<unsigned, Pooled> pooled;
  for (const LengthRow& row : lengths) {
    Pooled& at = pooled[row.window_length];
    at.lines += row.lines;
    at.reach_sum += row.mean_reach * static_cast<double>(row.lines);
  }
  std::vector<std::vector<const LengthRow*>> bands(highlighted.size());
  for (const LengthRow& row : lengths)
    for (std::size_t k = 0; k < highlighted.size(); ++k)
      if (row.file == highlighted[k]->file()) bands[k].push_back(&row);

  const std::string heading = files == 1 ? "(a) True reach per window length"
                                         : "(a) True reach per window length, pooled over " +
                                               chart::counted(files, "file", "files");
  svg.text(PLOT_LEFT, top, heading, "start", 16, "font-weight=\"bold\"");
  // the legend: rows of their own between the heading and the chart, as many as its
  // entries need
  std::vector<chart::LegendEntry> keys = {{chart::Key::Line, chart::INK, files == 1 ? "mean" : "pooled mean"},
                                          {chart::Key::DashedLine, chart::RED, "r = L - 1 (flagged below)"}};
  std::vector<std::string> labels;
  labels.reserve(highlighted.size());
  for (std::size_t h = 0; h < highlighted.size(); ++h) {
    labels.push_back(chart::shortened(base_name(highlighted[h]->file()), 18) + " median, p10-p90");
    keys.push_back({chart::Key::Bar, HIGHLIGHT_COLOURS[h], labels.back()});
  }
  double legend_x = PLOT_LEFT, legend_y = top + 24;
  for (const chart::LegendEntry& key : keys) {
    const double width = chart::Svg::legend_width({key});
    if (legend_x != PLOT_LEFT && legend_x + width > PLOT_RIGHT) {
      legend_x = PLOT_LEFT;
      legend_y += LEGEND_ROW;
    }
    svg.legend(legend_x, legend_y, {key});
    legend_x += width + 24;
  }
  const chart::Frame frame{PLOT_LEFT, PLOT_RIGHT, legend_y + 20, top + 254};
  if (pooled.empty()) {
    svg.text(WIDTH / 2, (frame.top + frame.bottom) / 2, "no coded positions", "middle", 16);
    return;
  }
  const unsigned longest = pooled.rbegin()->first;
  double low = 1e300, high = 1;
  for (const auto& [length, at] : pooled) {
    const double mean = at.reach_sum / static_cast<double>(at.lines);
    low = std::min(low, mean);
    high = std::max(high, mean);
  }
  for (const auto& band : bands)
    for (const LengthRow* row : band) {
      low = std::min(low, static_cast<double>(row->p10));
      high = std::max(high, static_cast<double>(row->p90));
    }
  high = std::max(high, static_cast<double>(longest - 1));
  const Axis axis = axis_for(low, high);
  const double slot = (frame.right - frame.left) / longest;
  auto x_of = [&](double length) { return frame.left + (length - 0.5) * slot; };
  auto y_of = [&](double reach) { return frame.y(axis.fraction(std::max(reach, axis.log ? 0.5 : 0.0))); };
  left_axis(svg, frame, axis, "true reach (symbols)");

  // each highlighted file: its band from the 10th to the 90th percentile, in runs of the
  // lengths that occur, and its median
  for (std::size_t k = 0; k < bands.size(); ++k) {
    chart::Points upper, lower, median;
    auto draw_band = [&] {
      if (upper.empty()) return;
      chart::Points outline = upper;
      outline.insert(outline.end(), lower.rbegin(), lower.rend());
      svg.polygon(outline, HIGHLIGHT_COLOURS[k], 0.18);
      upper.clear();
      lower.clear();
    };
    unsigned previous = 0;
    svg.group_begin(highlighted[k]->file() + ": median and 10th to 90th percentile of the true reach");
    for (const LengthRow* row : bands[k]) {
      if (row->window_length != previous + 1) draw_band();
      previous = row->window_length;
      const double x = x_of(row->window_length);
      upper.emplace_back(x - slot * 0.3, y_of(row->p90));
      upper.emplace_back(x + slot * 0.3, y_of(row->p90));
      lower.emplace_back(x - slot * 0.3, y_of(row->p10));
      lower.emplace_back(x + slot * 0.3, y_of(row->p10));
      median.emplace_back(x, y_of(row->median));
    }
    draw_band();
    svg.polyline(median, HIGHLIGHT_COLOURS[k], 2);
    svg.group_end();
  }
  // the flag threshold: a line whose state reaches less than L - 1 symbols is flagged
  chart::Points threshold;
  for (unsigned length = 2; length <= longest; ++length) threshold.emplace_back(x_of(length), y_of(length - 1));
  svg.polyline(threshold, chart::RED, 1.5, "stroke-dasharray=\"6 4\"");
  // the pooled mean, hollow where it rests on few lines
  chart::Points means;
  for (const auto& [length, at] : pooled) means.emplace_back(x_of(length), y_of(at.reach_sum / static_cast<double>(at.lines)));
  svg.polyline(means, chart::INK, 2.5);
  std::size_t k = 0;
  for (const auto& [length, at] : pooled) {
    const auto& [x, y] = means[k++];
    if (at.lines < FEW_LINES)
      svg.circle(x, y, 3.5, "#FFFFFF", chart::INK);
    else if (pooled.size() <= chart::MARKERS_MAX)
      svg.circle(x, y, 3, chart::INK);
  }
  svg.bottom_axis(
      frame, chart::ticks(1, longest, 12, true), [](double value) { return chart::number(value, 0); },
      [&](double value) { return x_of(value); },
      longest == LENGTH_CAP ? "window length L (255 stands for 255 or more)" : "window length L");

  svg.text(PLOT_LEFT, frame.bottom + 62,
           "hollow marker: a mean of fewer than " + std::to_string(FEW_LINES) + " lines", "start", 12,
           "fill=\"#666666\"");
}

// ---- (b) Mean window against mean reach

std::string values_of(const FileRow& row) {
  return row.file() + ": " + chart::grouped(row.lines) + " lines, mean window length " + row.cells[6] +
         ", mean true reach " + row.cells[8];
}

// One axis for the files' mean windows and mean reaches alike.
Axis axis_of_means(const std::vector<const FileRow*>& files) {
  double low = 1e300, high = 1;
  for (const FileRow* row : files) {
    low = std::min({low, row->mean_window, row->mean_reach});
    high = std::max({high, row->mean_window, row->mean_reach});
  }
  return axis_for(low, high);
}

void bar_chart(chart::Svg& svg, const chart::Frame& frame, const std::vector<const FileRow*>& files) {
  const Axis axis = axis_of_means(files);
  left_axis(svg, frame, axis, "symbols");
  svg.line(frame.left, frame.bottom, frame.right, frame.bottom, chart::INK);
  const double group = (frame.right - frame.left) / static_cast<double>(files.size());
  const double bar = std::min(40.0, group * 0.35);
  const bool turned = bar_labels_turned(files);
  const bool values_fit = group >= 80;  // two numbers of up to 9 characters side by side
  for (std::size_t k = 0; k < files.size(); ++k) {
    const FileRow& row = *files[k];
    const double centre = frame.left + (static_cast<double>(k) + 0.5) * group;
    const double window_y = frame.y(axis.fraction(row.mean_window));
    const double reach_y = frame.y(axis.fraction(row.mean_reach));
    svg.group_begin(values_of(row));
    svg.rect(centre - bar - 2, window_y, bar, frame.bottom - window_y, chart::BLUE);
    svg.rect(centre + 2, reach_y, bar, frame.bottom - reach_y, chart::RED);
    if (values_fit) {
      svg.text(centre - bar / 2 - 2, window_y - 5, row.cells[6], "middle", 11);
      svg.text(centre + bar / 2 + 2, reach_y - 5, row.cells[8], "middle", 11);
    }
    if (turned) {
      const double x = centre + 4, y = frame.bottom + 14;
      svg.text(x, y, bar_label(row), "end", 12,
               "transform=\"rotate(-40 " + chart::number(x, 1) + " " + chart::number(y, 1) + ")\"");
    } else {
      svg.text(centre, frame.bottom + 18, bar_label(row), "middle", 12);
    }
    svg.group_end();
  }
  svg.text((frame.left + frame.right) / 2, frame.bottom + 40 + (turned ? TURNED_ROOM - 12 : 0), "file", "middle", 14);
}

void scatter_chart(chart::Svg& svg, const chart::Frame& frame, const std::vector<const FileRow*>& files) {
  // one scale on both axes, so that reach = window is the diagonal
  const Axis axis = axis_of_means(files);
  auto x_of = [&](double value) { return frame.x(axis.fraction(value)); };
  auto y_of = [&](double value) { return frame.y(axis.fraction(value)); };
  left_axis(svg, frame, axis, "mean true reach");
  if (axis.log) {
    bottom_log_axis(svg, frame, axis.scale, "mean window length");
  } else {
    svg.bottom_axis(
        frame, axis.ticks, [&](double value) { return chart::number(value, axis.ticks.decimals); }, x_of,
        "mean window length");
  }
  const double lowest = axis.log ? std::pow(10.0, -0.3) : 0.0, highest = axis.log ? std::pow(10.0, axis.scale.decades) : axis.top;
  svg.line(x_of(lowest), y_of(lowest), x_of(highest), y_of(highest), chart::RED, 1.5, "stroke-dasharray=\"6 4\"");
  for (const FileRow* row : files) {
    svg.group_begin(values_of(*row));
    if (row->lines < FEW_LINES)
      svg.circle(x_of(row->mean_window), y_of(row->mean_reach), 3.5, "#FFFFFF", chart::BLUE);
    else
      svg.circle(x_of(row->mean_window), y_of(row->mean_reach), 3, chart::BLUE);
    svg.group_end();
  }
  // labels for the files furthest from reach = window, where they do not overprint
  std::vector<const FileRow*> order = files;
  auto distance = [](const FileRow* row) { return std::fabs(std::log(row->mean_reach / row->mean_window)); };
  std::stable_sort(order.begin(), order.end(), [&](const FileRow* a, const FileRow* b) { return distance(a) > distance(b); });
  std::vector<std::pair<double, double>> taken;  // label positions
  std::size_t labelled = 0;
  for (const FileRow* row : order) {
    if (labelled == OUTLIER_LABELS) break;
    const double x = x_of(row->mean_window) + 6, y = y_of(row->mean_reach) + 4;
    const std::string label = chart::shortened(base_name(row->file()), 20);
    const double width = 7.0 * static_cast<double>(chart::characters(label));
    const bool clear = std::none_of(taken.begin(), taken.end(), [&](const auto& at) {
      return std::fabs(at.second - y) < 13 && x < at.first + 150 && at.first < x + width;
    });
    if (!clear || x + width > WIDTH) continue;
    taken.emplace_back(x, y);
    svg.text(x, y, label, "start", 11, "fill=\"#333333\"");
    ++labelled;
  }
}

void means_panel(chart::Svg& svg, double top, const std::vector<const FileRow*>& coded) {
  const bool bars = coded.size() <= BAR_FILES_MAX;
  svg.text(PLOT_LEFT, top,
           bars ? "(b) Mean window length and mean true reach, per file"
                : "(b) Mean true reach against mean window length, one point per file",
           "start", 16, "font-weight=\"bold\"");
  const chart::Frame frame{PLOT_LEFT, PLOT_RIGHT, top + 44, top + (bars ? 244 : 394)};
  const double legend_y = top + 24;
  if (bars)
    svg.legend(PLOT_LEFT, legend_y, {{chart::Key::Bar, chart::BLUE, "mean window length"},
                                     {chart::Key::Bar, chart::RED, "mean true reach"}});
  else
    svg.legend(PLOT_LEFT, legend_y, {{chart::Key::Bar, chart::BLUE, "a file (hollow: fewer than 30 lines)"},
                                     {chart::Key::DashedLine, chart::RED, "reach = window"}});
  if (coded.empty()) {
    svg.text(WIDTH / 2, (frame.top + frame.bottom) / 2, "no coded positions", "middle", 16);
    return;
  }
  if (bars)
    bar_chart(svg, frame, coded);
  else
    scatter_chart(svg, frame, coded);
}

}  // namespace

std::string render_svg(const std::vector<FileRow>& files, const std::vector<LengthRow>& lengths,
                       const std::vector<std::string>& highlight) {
  std::vector<const FileRow*> coded;
  for (const FileRow& row : files)
    if (row.coded) coded.push_back(&row);
  // the files of panel (a): those named, or the first ones that code anything
  std::vector<const FileRow*> highlighted;
  for (const std::string& name : highlight)
    for (const FileRow* row : coded)
      if (row->file() == name && highlighted.size() < HIGHLIGHT_MAX &&
          std::find(highlighted.begin(), highlighted.end(), row) == highlighted.end())
        highlighted.push_back(row);
  if (highlight.empty())
    for (const FileRow* row : coded)
      if (highlighted.size() < HIGHLIGHT_MAX) highlighted.push_back(row);

  std::set<std::string> caps;
  for (const FileRow& row : files) caps.insert(row.cells[16]);
  const std::string cap = caps.empty() ? std::to_string(CAP_DEFAULT) : caps.size() == 1 ? *caps.begin() : "various caps";
  const bool bars = coded.size() <= BAR_FILES_MAX;
  const double means_top = 460;
  const double height = means_top + (bars ? 310 + (bar_labels_turned(coded) ? TURNED_ROOM : 0) : 460) + 30;
  const std::string title = "How far back each coder state really reaches";
  const std::string subtitle = chart::counted(files.size(), "file", "files") +
                               "; true reach r(f): symbols decoded backwards from the state of f that equal the "
                               "input, capped at " + cap;
  chart::Svg svg(WIDTH, height, title,
                 subtitle + ". Chart (a): for each window length, the mean true reach over all files, and for up to "
                            "four files the median with a band from the 10th to the 90th percentile; a line is "
                            "flagged when its reach is below L - 1. Chart (b): mean window length and mean true "
                            "reach for each file.");
  svg.text(WIDTH / 2, 32, title, "middle", 20, "font-weight=\"bold\"");
  svg.text(WIDTH / 2, 56, subtitle, "middle", 13);
  svg.text(WIDTH / 2, 76, "The window estimates reach from code lengths; decoding measures it.", "middle", 13,
           "fill=\"#444444\"");
  reach_panel(svg, 120, lengths, highlighted, files.size());
  means_panel(svg, means_top, coded);
  // every file is named in full somewhere: these have no point to carry their name
  std::string empty;
  std::size_t empty_count = 0;
  for (const FileRow& row : files) {
    if (row.coded) continue;
    empty += (empty_count++ != 0 ? ", " : "") + row.file();
  }
  if (empty_count != 0) {
    svg.group_begin("no coded positions: " + empty);
    svg.text(PLOT_LEFT, height - 14,
             "no coded positions (" + chart::counted(empty_count, "file", "files") + "): " + chart::shortened(empty, 100),
             "start", 12, "fill=\"#666666\"");
    svg.group_end();
  }
  return svg.finish();
}

}  // namespace reachback::study

// Study picture, panel (a): the true reach per window length, pooled over the corpus,
// with the files highlighted, and under it the flagged share and the lines and files of
// each length, on one log axis of window lengths.
#include <algorithm>
#include <cmath>

#include "study/picture/parts.h"

namespace reachback::study::picture {

namespace {

constexpr double MAIN_HEIGHT = 230, STRIP_HEIGHT = 56, STRIP_GAP = 30;
constexpr double DODGE = 5;  // px between the highlighted files' whiskers at one length
// A file's 10th to 90th percentile of fewer lines than this says little: none is drawn.
constexpr std::uint64_t FEW_LINES = 30;
// px from one length to the next that the highlighted files' whiskers need side by side
constexpr double WHISKER_ROOM = 12;
// px that a highlighted file's marker needs to itself along the line
constexpr double MARKER_ROOM = 8;
const char* const BAND_GREY = "#9A9A9A";
const char* const LINES_GREY = "#B8C4D0";

// The pooled reach of one window length: from the histogram its median and band, exact;
// without one, the mean of the per-length rows, weighted by their lines.
struct LengthPoint {
  unsigned length = 0;
  const LengthSums* sums = nullptr;
  double mean = 0;
  bool quantiles = false;
  std::uint32_t p10 = 0, median = 0, p90 = 0;
  bool exact_mean = false;  // from the histogram's own sum of reach times lines, reach_sum
  Wide reach_sum = 0;
  // More than half of its lines come from one file that is not drawn on its own: it
  // says more of that file than of the corpus.
  bool dominated = false;
  double centre() const { return quantiles ? median : mean; }
};

// The 10th, 50th and 90th percentile of one length's lines in the summed histogram:
// the first reach whose running count reaches the rank. False where it holds none.
bool quantiles_of(const Detail& detail, unsigned length, LengthPoint& point) {
  const std::vector<std::pair<std::uint32_t, std::uint64_t>> counts = detail.histogram[length].in_order();
  std::uint64_t total = 0;
  Wide reach_sum = 0;  // below 2^32 * 2^64 = 2^96: no wrap in 128 bits
  for (const auto& [reach, lines] : counts) {
    total += lines;
    reach_sum += Wide{reach} * lines;
  }
  if (total == 0) return false;
  const std::uint64_t ranks[3] = {rank_of(10, total), rank_of(50, total), rank_of(90, total)};
  std::uint32_t* values[3] = {&point.p10, &point.median, &point.p90};
  std::uint64_t running = 0;
  std::size_t next = 0;
  for (const auto& [reach, lines] : counts) {
    running += lines;
    while (next < 3 && running >= ranks[next]) *values[next++] = reach;
    if (next == 3) break;
  }
  point.quantiles = true;
  // the mean exact where the histogram holds the same lines as the per-length rows
  point.exact_mean = total == detail.lengths[length].lines;
  if (point.exact_mean) {
    point.reach_sum = reach_sum;
    point.mean = static_cast<double>(reach_sum) / static_cast<double>(total);
  }
  return true;
}

// `all_shown`: every file that codes anything has its own line, so that no length hides
// which file it rests on.
std::vector<LengthPoint> pooled_points(const Detail& detail, bool histogram, bool all_shown) {
  std::vector<LengthPoint> points;
  for (unsigned length = 1; length <= LENGTH_CAP; ++length) {
    const LengthSums& sums = detail.lengths[length];
    if (sums.lines == 0) continue;
    LengthPoint point;
    point.length = length;
    point.sums = &sums;
    point.mean = static_cast<double>(sums.reach_milli) / static_cast<double>(sums.lines) / 1000;
    point.dominated = !all_shown && 2 * sums.top_lines > sums.lines;
    if (histogram && !quantiles_of(detail, length, point)) continue;  // the tables disagree: no median
    points.push_back(point);
  }
  return points;
}

// Window lengths on a log axis, from a little below 1 to a little beyond the longest.
// The bin 255+ pools every longer window, so it stands apart in a slot of its own at the
// right, after a gap: nothing joins it to the lengths before it.
constexpr double CAP_SLOT = 40;  // px at the right that the slot of 255+ takes, gap included
struct LengthAxis {
  double left, right, low, high;  // the log part's edges, and the natural logs they stand for
  double cap_x = 0;               // x of 255+ where it occurs, else 0
  double x(double length) const {
    if (cap_x != 0 && length >= LENGTH_CAP) return cap_x;
    return left + (std::log(length) - low) / (high - low) * (right - left);
  }
  // half the room of one length, up to the middle of its neighbour's
  double half(unsigned length) const {
    if (cap_x != 0 && length >= LENGTH_CAP) return CAP_SLOT / 4;
    if (cap_x != 0 && length + 1 == LENGTH_CAP) return (x(length) - x(length - 1.0)) / 2;
    return (x(length + 1.0) - x(length)) / 2;
  }
  // x between the log part and the slot of 255+, where a dotted line marks the break
  double gap_x() const { return (right + cap_x) / 2; }
};

LengthAxis length_axis(unsigned longest) {
  if (longest < LENGTH_CAP) return {PLOT_LEFT, PLOT_RIGHT, std::log(0.75), std::log(std::max(longest, 2u) * 1.12)};
  return {PLOT_LEFT, PLOT_RIGHT - CAP_SLOT, std::log(0.75), std::log((LENGTH_CAP - 1) * 1.06),
          PLOT_RIGHT - CAP_SLOT / 3};
}

// The points drawn joined: all but 255+, which stands apart.
bool joined(unsigned length) { return length < LENGTH_CAP; }

// Tick values for lengths 1 .. longest that keep their labels apart; longest always.
std::vector<unsigned> length_ticks(const LengthAxis& axis, unsigned longest) {
  std::vector<unsigned> ticks;
  for (const unsigned value : {1u, 2u, 3u, 5u, 10u, 20u, 30u, 50u, 100u, 200u})
    if (value < longest) ticks.push_back(value);
  const double apart = longest == LENGTH_CAP ? 40 : 30;  // "255+" is the wider label
  while (!ticks.empty() && axis.x(longest) - axis.x(ticks.back()) < apart) ticks.pop_back();
  ticks.push_back(longest);
  return ticks;
}

std::string length_label(unsigned length) {
  return length == LENGTH_CAP ? std::to_string(LENGTH_CAP) + "+" : std::to_string(length);
}

// A log axis of counts in a short strip: grid lines and labels at every decade, or every
// other one where they would crowd.
void count_axis(chart::Svg& svg, const chart::Frame& frame, const chart::LogScale& scale) {
  static const char* const UNITS[] = {"", "k", "M", "G", "T", "P", "E"};
  const double per_decade = (frame.bottom - frame.top) / (scale.decades + 0.3);
  const int step = per_decade >= 14 ? 1 : per_decade >= 7 ? 2 : 3;
  for (int k = 0; k <= scale.decades; k += step) {
    const double y = frame.y((k + 0.3) / (scale.decades + 0.3));
    svg.line(frame.left, y, frame.right, y, chart::GRID);
    std::string label = "1";
    label.append(static_cast<std::size_t>(k % 3), '0');
    label += UNITS[std::min(k / 3, 6)];
    svg.text(frame.left - 8, y + 4, label, "end", 11);
  }
}

// The share axis of the flagged strip: round values from 0 to above every share.
double share_axis(chart::Svg& svg, const chart::Frame& frame, double largest) {
  const chart::Ticks ticks = chart::ticks(0, std::max(largest, 0.1), 3, false);
  const double top = ticks.values.back();
  for (const double value : ticks.values) {
    const double y = frame.y(value / top);
    svg.line(frame.left, y, frame.right, y, chart::GRID);
    svg.text(frame.left - 8, y + 4, chart::number(value, ticks.decimals), "end", 11);
  }
  return top;
}

// The tooltip of one window length: everything the tables hold of it.
std::vector<std::string> length_tooltip(const LengthPoint& point) {
  const LengthSums& sums = *point.sums;
  std::vector<std::string> lines = {
      "window length " + length_label(point.length) + ": " + chart::counted(sums.lines, "line", "lines") + " from " +
          chart::counted(sums.files, "file", "files"),
      point.exact_mean ? "pooled mean reach " + mean_of(point.reach_sum * 1000, sums.lines)
                      : "pooled mean reach about " + mean_of(sums.reach_milli, sums.lines) +
                            " (from the files' means of three decimals)"};
  if (point.quantiles)
    lines.push_back("pooled median reach " + std::to_string(point.median) + ", 10th to 90th percentile " +
                    std::to_string(point.p10) + " to " + std::to_string(point.p90));
  lines.push_back("flagged " + chart::grouped(sums.flagged) + " (" + percent(sums.flagged, sums.lines) + ")");
  lines.push_back("most from one file: " + chart::grouped(sums.top_lines) + " lines (" +
                  percent(sums.top_lines, sums.lines) + "), " + sums.top_file);
  return lines;
}

struct Strips {
  chart::Frame flagged, counts;
};

// The flagged share, and the lines and files, of each length; each length's tooltip.
void draw_strips(chart::Svg& svg, const Strips& strips, const LengthAxis& axis, const std::vector<LengthPoint>& points) {
  double largest_share = 0;
  std::uint64_t most = 1;
  for (const LengthPoint& point : points) {
    largest_share = std::max(largest_share, 100.0 * static_cast<double>(point.sums->flagged) /
                                                static_cast<double>(point.sums->lines));
    most = std::max(most, point.sums->lines);
  }
  svg.text(PLOT_LEFT, strips.flagged.top - 6, "flagged share of the lines (%)", "start", 12, "fill=\"#A03020\"");
  const double share_top = share_axis(svg, strips.flagged, largest_share);
  svg.text(PLOT_LEFT, strips.counts.top - 6, "lines and files at each window length (log scale)", "start", 12);
  svg.legend(PLOT_RIGHT - chart::Svg::legend_width({{chart::Key::bar, LINES_GREY, "lines"},
                                                   {chart::Key::line, chart::INK, "files"}}),
             strips.counts.top - 6, {{chart::Key::bar, LINES_GREY, "lines"}, {chart::Key::line, chart::INK, "files"}});
  const chart::LogScale scale = chart::log_scale_for(static_cast<double>(most));
  count_axis(svg, strips.counts, scale);
  chart::Points files;
  for (const LengthPoint& point : points) {
    const double x = axis.x(point.length);
    const double half = std::max(0.4, std::min(axis.half(point.length) * 0.8, 12.0));
    const double share = 100.0 * static_cast<double>(point.sums->flagged) / static_cast<double>(point.sums->lines);
    const double share_y = strips.flagged.y(share / share_top);
    const double lines_y = strips.counts.y(scale.fraction(static_cast<double>(point.sums->lines)));
    svg.group_begin(length_tooltip(point));
    if (point.sums->flagged != 0)
      svg.rect(x - half, share_y, 2 * half, strips.flagged.bottom - share_y, chart::RED,
               point.dominated ? "fill-opacity=\"0.4\"" : "");
    svg.rect(x - half, lines_y, 2 * half, strips.counts.bottom - lines_y, LINES_GREY);
    svg.group_end();
    const double files_y = strips.counts.y(scale.fraction(static_cast<double>(point.sums->files)));
    if (joined(point.length))
      files.emplace_back(x, files_y);
    else
      svg.line(x - half, files_y, x + half, files_y, chart::INK, 1.5);
  }
  svg.polyline(files, chart::INK, 1.5);
  for (const chart::Frame* frame : {&strips.flagged, &strips.counts})
    svg.line(frame->left, frame->bottom, frame->right, frame->bottom, chart::INK);
}

// "1-3, 7, 9-10": window lengths in increasing order, runs joined.
std::string runs_of(const std::vector<unsigned>& lengths) {
  std::string text;
  for (std::size_t k = 0; k < lengths.size();) {
    std::size_t end = k + 1;
    while (end < lengths.size() && lengths[end] == lengths[end - 1] + 1) ++end;
    if (!text.empty()) text += ", ";
    text += length_label(lengths[k]);
    if (end - k > 1) text.append("-").append(length_label(lengths[end - 1]));
    k = end;
  }
  return text;
}

// Which files the hollow points rest on, most lines first; each named in full in the
// tooltip. Returns how far down it drew.
double dominated_note(chart::Svg& svg, double y, const std::vector<LengthPoint>& points) {
  struct Holder {
    std::string file;
    std::uint64_t lines = 0;
    std::vector<unsigned> lengths;
  };
  std::vector<Holder> holders;  // in the order of their first length
  for (const LengthPoint& point : points) {
    if (!point.dominated) continue;
    auto at = std::find_if(holders.begin(), holders.end(),
                           [&](const Holder& holder) { return holder.file == point.sums->top_file; });
    if (at == holders.end()) at = holders.insert(holders.end(), Holder{point.sums->top_file, 0, {}});
    at->lines += point.sums->top_lines;
    at->lengths.push_back(point.length);
  }
  if (holders.empty()) return y;
  std::stable_sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) { return a.lines > b.lines; });
  // as many as fit on one line, with room left for the count of the others
  constexpr double ROOM = WIDTH - 20 - PLOT_LEFT - 130;
  std::vector<std::string> tooltip = {"hollow points: over half of the lines of that window length come from one file"};
  std::string text;
  std::size_t named = 0;
  for (std::size_t k = 0; k < holders.size(); ++k) {
    tooltip.push_back(holders[k].file + ": L = " + runs_of(holders[k].lengths));
    std::string lengths = runs_of(holders[k].lengths);
    if (chart::characters(lengths) > 24)
      lengths = length_label(holders[k].lengths.front()) + " to " + length_label(holders[k].lengths.back()) + " (" +
                std::to_string(holders[k].lengths.size()) + " lengths)";
    const std::string more = (k == 0 ? "" : "; ") + chart::shortened_middle(holders[k].file, 36) + " at L = " + lengths;
    if (named != k || (k != 0 && chart::text_width(chart::shown(text + more), 12) > ROOM)) continue;
    text += more;
    ++named;
  }
  if (named < holders.size()) text += "; and " + chart::counted(holders.size() - named, "other file", "other files");
  svg.group_begin(tooltip);
  svg.text(PLOT_LEFT, y, "Hollow, not joined: over half of the lines of that length come from one file:", "start", 12,
           "fill=\"#444444\"");
  svg.text(PLOT_LEFT, y + 16, text, "start", 12, "fill=\"#444444\"");
  svg.group_end();
  return y + 22;
}

// ---- The highlighted files

// "2: name", the number that ends the file's line in the chart
std::string highlight_label(std::size_t slot, const Highlighted& file) {
  return std::to_string(slot + 1) + ": " + chart::shortened_middle(file.file, 34) + (file.lengths.empty() ? " (no coded positions)" : "");
}

// Each highlighted file: its median, and its 10th to 90th percentile where 30 lines or
// more stand behind it, as whiskers where the lengths have room for them, else as a
// light band over runs of lengths that follow each other. Drawn above the pooled line,
// so that each stays in sight where they coincide: the files' lines differ in dash and
// lie a few px apart, their markers (drawn after every line) in shape, and each line
// ends in its file's number, the labels stacked where the lines end together.
void draw_highlighted(chart::Svg& svg, const LengthAxis& axis, const std::vector<const Highlighted*>& shown,
                      const auto& y_of) {
  struct End {
    std::size_t slot;
    double x, y;
  };
  std::vector<End> ends;
  std::vector<chart::Points> marks(shown.size());  // the markers, drawn last
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const Highlighted& file = *shown[k];
    if (file.lengths.empty()) continue;
    const double dodge = (static_cast<double>(k) - static_cast<double>(shown.size() - 1) / 2) * DODGE;
    const char* colour = HIGHLIGHT_COLOURS[k];
    svg.group_begin(file.file + ": median and 10th to 90th percentile of the true reach, per window length");
    chart::Points medians, upper, lower;
    auto close_band = [&] {
      chart::Points outline = upper;
      outline.insert(outline.end(), lower.rbegin(), lower.rend());
      if (upper.size() > 1) svg.polygon(outline, colour, 0.15);
      upper.clear();
      lower.clear();
    };
    unsigned previous = 0;
    for (const FileLength& at : file.lengths) {
      const double x = axis.x(at.window_length) + dodge;
      if (joined(at.window_length)) medians.emplace_back(x, y_of(at.median));
      const bool solid = at.lines >= FEW_LINES;
      const bool room = 2 * axis.half(at.window_length) >= WHISKER_ROOM;
      if (!solid || room || at.window_length != previous + 1) close_band();
      previous = at.window_length;
      if (!solid) continue;
      if (room) {
        if (at.p90 > at.p10) svg.line(x, y_of(at.p10), x, y_of(at.p90), colour, 1.2);
      } else {
        upper.emplace_back(x, y_of(at.p90));
        lower.emplace_back(x, y_of(at.p10));
      }
    }
    close_band();
    const std::string dash = HIGHLIGHT_DASHES[k] == nullptr ? "" : std::string("stroke-dasharray=\"") +
                                                                        HIGHLIGHT_DASHES[k] + "\"";
    svg.polyline(medians, colour, 1.5, dash);
    svg.group_end();
    // markers where 30 lines or more stand behind them: at every length where the lengths
    // lie far enough apart for all files' markers side by side, else in turns, file k in
    // the cells of 8 px numbered k modulo the files, so that one file's markers never
    // cover another's; 255+ always, as a mark of its own
    const double room = MARKER_ROOM * static_cast<double>(shown.size());
    long last_cell = -1;
    for (const FileLength& at : file.lengths) {
      const double x = axis.x(at.window_length) + dodge, y = y_of(at.median);
      if (!joined(at.window_length) || (at.lines >= FEW_LINES && 2 * axis.half(at.window_length) >= room)) {
        marks[k].emplace_back(x, y);
        continue;
      }
      const long cell = std::lround(std::floor((axis.x(at.window_length) - axis.left) / MARKER_ROOM));
      if (at.lines < FEW_LINES || cell == last_cell ||
          static_cast<std::size_t>(cell) % shown.size() != k)
        continue;
      marks[k].emplace_back(x, y);
      last_cell = cell;
    }
    const FileLength& end = file.lengths.back();
    ends.push_back({k, axis.x(end.window_length) + dodge, y_of(end.median)});
  }
  for (std::size_t k = 0; k < shown.size(); ++k) {
    if (marks[k].empty()) continue;
    svg.group_begin(shown[k]->file);
    for (const auto& [x, y] : marks[k]) svg.marker(HIGHLIGHT_SHAPES[k], x, y, 3, HIGHLIGHT_COLOURS[k]);
    svg.group_end();
  }
  // the numbers at the line ends, kept apart where lines end together
  std::vector<LineEnd> labels;
  for (const End& end : ends) labels.push_back({end.x, end.y, std::to_string(end.slot + 1), HIGHLIGHT_COLOURS[end.slot]});
  line_end_labels(svg, std::move(labels));
}

// ---- The pooled reach

// The legend above the chart; returns the baseline of its last row.
double reach_legend(chart::Svg& svg, double top, const std::vector<LengthPoint>& points,
                    const std::vector<const Highlighted*>& shown, bool quantiles) {
  const bool some_dominated =
      std::any_of(points.begin(), points.end(), [](const LengthPoint& point) { return point.dominated; });
  std::vector<std::string> labels;  // the legend's texts, alive while it is drawn
  labels.reserve(shown.size());
  for (const Highlighted* file : shown) labels.push_back(highlight_label(labels.size(), *file));
  std::vector<chart::LegendEntry> keys = {
      {chart::Key::line_marker, chart::INK, quantiles ? "pooled median" : "pooled mean"}};
  if (quantiles) keys.push_back({chart::Key::band, BAND_GREY, "pooled 10th to 90th percentile"});
  keys.push_back({chart::Key::dashed_line, chart::RED, "r = L - 1: a line below it is flagged"});
  if (some_dominated) keys.push_back({chart::Key::hollow_marker, chart::INK, "mostly one file's lines (see below)"});
  for (std::size_t k = 0; k < shown.size(); ++k)
    keys.push_back({chart::Key::line_marker, HIGHLIGHT_COLOURS[k], labels[k], HIGHLIGHT_SHAPES[k], HIGHLIGHT_DASHES[k]});
  return legend_rows(svg, PLOT_LEFT, top, PLOT_RIGHT, keys);
}

// The reach axis holds every value drawn, and the threshold up to the longest length.
Axis reach_axis(const std::vector<LengthPoint>& points, const std::vector<const Highlighted*>& shown, bool quantiles) {
  double low = 1e300, high = 1;
  for (const LengthPoint& point : points) {
    low = std::min(low, quantiles ? point.p10 : point.mean);
    high = std::max(high, quantiles ? point.p90 : point.mean);
  }
  for (const Highlighted* file : shown)
    for (const FileLength& at : file->lengths) {
      low = std::min(low, static_cast<double>(at.p10));
      high = std::max(high, static_cast<double>(at.p90));
    }
  return axis_for(low, std::max(high, static_cast<double>(points.back().length) - 1));
}

bool follows(const std::vector<LengthPoint>& points, std::size_t k) {
  return k != 0 && joined(points[k].length) && points[k].length == points[k - 1].length + 1;
}

// The band, in runs of lengths that follow each other and rest on more than one file's
// lines.
void draw_band(chart::Svg& svg, const LengthAxis& axis, const std::vector<LengthPoint>& points, const auto& y_of) {
  chart::Points upper, lower;
  auto close_band = [&] {
    chart::Points outline = upper;
    outline.insert(outline.end(), lower.rbegin(), lower.rend());
    svg.polygon(outline, BAND_GREY, 0.3);
    upper.clear();
    lower.clear();
  };
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (points[k].dominated || !follows(points, k)) close_band();
    if (points[k].dominated) continue;
    const double x = axis.x(points[k].length);
    if (!joined(points[k].length)) {  // 255+: a box of its own
      close_band();
      const double half = axis.half(points[k].length);
      svg.polygon({{x - half, y_of(points[k].p90)}, {x + half, y_of(points[k].p90)}, {x + half, y_of(points[k].p10)},
                   {x - half, y_of(points[k].p10)}},
                  BAND_GREY, 0.3);
      continue;
    }
    upper.emplace_back(x, y_of(points[k].p90));
    lower.emplace_back(x, y_of(points[k].p10));
  }
  close_band();
}

// The pooled line through the lengths of many files; those of mostly one file hollow and
// apart, their runs a thin dotted line with markers where they stand apart.
void draw_pooled(chart::Svg& svg, const LengthAxis& axis, const std::vector<LengthPoint>& points, const auto& y_of) {
  chart::Points line;
  for (const LengthPoint& point : points)
    if (!point.dominated && joined(point.length)) line.emplace_back(axis.x(point.length), y_of(point.centre()));
  svg.polyline(line, chart::INK, 2.5);
  chart::Points run;
  double last_hollow = -1e9;
  for (std::size_t k = 0; k <= points.size(); ++k) {
    if (k == points.size() || !points[k].dominated || !follows(points, k)) {
      if (run.size() > 1) svg.polyline(run, chart::INK, 1, "stroke-dasharray=\"2 2\"");
      run.clear();
    }
    if (k == points.size()) break;
    const double x = axis.x(points[k].length), y = y_of(points[k].centre());
    if (!joined(points[k].length)) {  // 255+: a mark of its own, a short bar across its slot
      svg.line(x - axis.half(points[k].length), y, x + axis.half(points[k].length), y, chart::INK, 2.5);
      svg.marker(chart::Shape::circle, x, y, points[k].dominated ? 3.2 : 3, chart::INK, points[k].dominated);
    } else if (points[k].dominated) {
      run.emplace_back(x, y);
      if (x - last_hollow >= 7 || k + 1 == points.size()) {
        svg.marker(chart::Shape::circle, x, y, 3.2, chart::INK, true);
        last_hollow = x;
      }
    } else if (line.size() <= chart::MARKERS_MAX) {
      svg.marker(chart::Shape::circle, x, y, 3, chart::INK);
    }
  }
}

// The window lengths under the last strip, and grid lines through all three frames.
void length_axis_labels(chart::Svg& svg, const LengthAxis& axis, unsigned longest, double top, double bottom) {
  for (const unsigned tick : length_ticks(axis, longest)) {
    svg.line(axis.x(tick), top, axis.x(tick), bottom, chart::GRID);
    svg.line(axis.x(tick), bottom, axis.x(tick), bottom + 5, chart::INK);
    svg.text(axis.x(tick), bottom + chart::TICK_LABEL_DROP, length_label(tick), "middle", 13);
  }
  svg.text((PLOT_LEFT + PLOT_RIGHT) / 2, bottom + 42,
           longest == LENGTH_CAP ? "window length L (log scale; 255+ stands for 255 or more)"
                                 : "window length L (log scale)",
           "middle", 14);
}

}  // namespace

double reach_panel(chart::Svg& svg, double top, const Detail& detail, const std::vector<const Highlighted*>& shown,
                   bool histogram, const std::string& pair) {
  std::size_t shown_coded = 0;
  for (const Highlighted* file : shown) shown_coded += file->lengths.empty() ? 0 : 1;
  const std::vector<LengthPoint> points = pooled_points(detail, histogram, shown_coded >= detail.means.count());
  svg.text(PLOT_LEFT, top,
           "(a) True reach per window length, pooled over all lines of " +
               chart::counted(detail.file_rows, "file", "files") + (pair.empty() ? "" : " (" + pair + ")"),
           "start", 16, "font-weight=\"bold\"");
  const double legend_bottom = reach_legend(svg, top + 24, points, shown, histogram);
  const chart::Frame frame{PLOT_LEFT, PLOT_RIGHT, legend_bottom + 16, legend_bottom + 16 + MAIN_HEIGHT};
  if (points.empty()) {
    svg.text(WIDTH / 2, (frame.top + frame.bottom) / 2, "no coded positions", "middle", 16);
    return frame.bottom;
  }
  const Strips strips{{PLOT_LEFT, PLOT_RIGHT, frame.bottom + STRIP_GAP, frame.bottom + STRIP_GAP + STRIP_HEIGHT},
                      {PLOT_LEFT, PLOT_RIGHT, frame.bottom + 2 * STRIP_GAP + STRIP_HEIGHT,
                       frame.bottom + 2 * (STRIP_GAP + STRIP_HEIGHT)}};
  const unsigned longest = points.back().length;
  const LengthAxis axis = length_axis(longest);
  const Axis reach = reach_axis(points, shown, histogram);
  auto y_of = [&](double value) { return frame.y(reach.fraction(std::max(value, reach.log ? 0.5 : 0.0))); };
  left_axis(svg, frame, reach, "true reach (symbols)");
  length_axis_labels(svg, axis, longest, frame.top, strips.counts.bottom);
  if (histogram) draw_band(svg, axis, points, y_of);
  // the flag threshold: a line whose state reaches less than L - 1 symbols is flagged
  chart::Points threshold;
  for (unsigned length = 2; length <= longest && joined(length); ++length)
    threshold.emplace_back(axis.x(length), y_of(length - 1.0));
  svg.polyline(threshold, chart::RED, 1.5, "stroke-dasharray=\"6 4\"");
  if (axis.cap_x != 0) {  // 255+ is flagged below 254, across its own slot; the break before it
    const double half = axis.half(LENGTH_CAP), y = y_of(LENGTH_CAP - 1.0);
    svg.line(axis.cap_x - half, y, axis.cap_x + half, y, chart::RED, 1.5, "stroke-dasharray=\"6 4\"");
    svg.line(axis.gap_x(), frame.top, axis.gap_x(), strips.counts.bottom, "#888888", 1, "stroke-dasharray=\"2 3\"");
  }
  draw_pooled(svg, axis, points, y_of);
  draw_highlighted(svg, axis, shown, y_of);  // above the pooled line and band
  svg.line(frame.left, frame.bottom, frame.right, frame.bottom, chart::INK);
  draw_strips(svg, strips, axis, points);
  return dominated_note(svg, strips.counts.bottom + 66, points);
}

}  // namespace reachback::study::picture

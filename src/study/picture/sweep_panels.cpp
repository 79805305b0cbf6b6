// Study picture, the panels of a sweep, pooled over all files against the state's width,
// one line per order: (c) the mean reach in bits, beside the lines reach = W and
// reach = W - 2, (d) the flagged share and (e) the code length per coded symbol, as what
// it costs beyond the order's own at its widest state (the orders lie bits apart, the
// widths of one order hundredths of a bit: on one axis of the lengths themselves their
// differences would not show). The width runs on a log scale, so that 9 to 16 bits stay
// as readable as 32 to 64.
#include <algorithm>
#include <cmath>
#include <set>

#include "study/picture/parts.h"

namespace reachback::study::picture {

namespace {

constexpr double SWEEP_HEIGHT = 250;
constexpr double GAP = 110;  // between the two frames, for the right one's axis
constexpr double TICK_SPACING = 26;  // px at least between two labels of the width axis
const char* const ORDER_COLOURS[ORDER_MAX + 1] = {chart::ORANGE, chart::GREEN, chart::BLUE, chart::PURPLE};
constexpr chart::Shape ORDER_SHAPES[ORDER_MAX + 1] = {chart::Shape::triangle, chart::Shape::square,
                                                      chart::Shape::circle, chart::Shape::diamond};
// Each order's markers a size smaller than the order's before, so that where lines meet
// every marker shows inside the last one.
constexpr double MARKER_LARGEST = 5.5, MARKER_STEP = 0.75;
constexpr const char* ALL_BITS = chart::RED;     // reach = W
constexpr const char* LESS_TWO = "#777777";      // reach = W - 2

// A vertical range of values: `low` at the bottom of a frame, `high` at its top.
struct ValueRange {
  double low, high;
  double y(const chart::Frame& frame, double value) const { return frame.y((value - low) / (high - low)); }
};

// A vertical axis of round values at the left of `frame`, its title turned beside it.
void value_axis(chart::Svg& svg, const chart::Frame& frame, const chart::Ticks& ticks, const ValueRange& range,
                const std::string& title) {
  for (const double value : ticks.values) {
    if (value < range.low - 1e-9 * std::fabs(range.high) || value > range.high * (1 + 1e-9)) continue;
    const double y = range.y(frame, value);
    svg.line(frame.left, y, frame.right, y, chart::GRID);
    svg.text(frame.left - 8, y + 5, chart::number(value, ticks.decimals), "end", 13);
  }
  const double x = frame.left - 56, middle = (frame.top + frame.bottom) / 2;
  svg.text(x, middle, title, "middle", 14, "transform=\"rotate(-90 " + chart::number(x) + " " + chart::number(middle) + ")\"");
}

// Round ticks from 0 up to `high` or beyond, and the range they span.
chart::Ticks ticks_from_zero(double high, bool whole, ValueRange& range) {
  chart::Ticks ticks = chart::ticks(0, high, 5, whole);
  range = {0, ticks.values.back()};
  return ticks;
}

// Round ticks from `low` or below up to `high` or beyond, and the range they span: an
// axis that shows how values close together differ.
chart::Ticks ticks_around(double low, double high, ValueRange& range) {
  chart::Ticks ticks = chart::ticks(low, high, 5, false);
  const double step = ticks.values.size() >= 2 ? ticks.values[1] - ticks.values[0] : 1;
  if (ticks.values.front() > low) ticks.values.insert(ticks.values.begin(), ticks.values.front() - step);
  range = {ticks.values.front(), ticks.values.back()};
  return ticks;
}

// The state's width on a log scale, a little beyond the widths studied at both ends.
struct WidthAxis {
  double low, high;  // the natural log of the state bits at the frame's edges
  double x(const chart::Frame& frame, double bits) const { return frame.x((std::log(bits) - low) / (high - low)); }
};

WidthAxis width_axis_for(const std::set<unsigned>& widths) {
  const double least = std::log(*widths.begin()), most = std::log(*widths.rbegin());
  const double margin = std::max(0.08, (most - least) * 0.05);
  return {least - margin, most + margin};
}

// The widths labelled along the axis: the least and the most studied, then round widths
// (powers of two, then their halfway points, then multiples of 4), then the others
// studied, each where it keeps clear of those labelled before it.
chart::Ticks width_ticks(const chart::Frame& frame, const WidthAxis& axis, const std::set<unsigned>& widths) {
  const unsigned least = *widths.begin(), most = *widths.rbegin();
  std::vector<unsigned> wanted = {least, most, 16, 32, 64, 12, 24, 48, 20, 28, 40, 56, 10, 14};
  wanted.insert(wanted.end(), widths.begin(), widths.end());
  std::vector<double> kept;
  for (const unsigned bits : wanted) {
    if (bits < least || bits > most) continue;
    const double x = axis.x(frame, bits);
    if (std::all_of(kept.begin(), kept.end(),
                    [&](double other) { return std::fabs(axis.x(frame, other) - x) >= TICK_SPACING; }))
      kept.push_back(bits);
  }
  std::sort(kept.begin(), kept.end());
  chart::Ticks ticks;
  ticks.values = kept;
  return ticks;
}

void width_axis(chart::Svg& svg, const chart::Frame& frame, const WidthAxis& axis, const std::set<unsigned>& widths) {
  const chart::Ticks ticks = width_ticks(frame, axis, widths);
  for (const double bits : ticks.values) {
    const double x = axis.x(frame, bits);
    svg.line(x, frame.top, x, frame.bottom, chart::GRID);
  }
  svg.bottom_axis(
      frame, ticks, [](double value) { return chart::number(value, 0); },
      [&](double value) { return axis.x(frame, value); }, "state width W (bits, log scale)");
}

std::string pair_name(const PairKey& pair) {
  return "order " + std::to_string(pair.order) + ", " + std::to_string(pair.state_bits) + "-bit state";
}

double mean_bits(const PairSums& sums) {
  return static_cast<double>(sums.reach_bits_milli) / static_cast<double>(sums.bits_lines) / 1000;
}
double flagged_share(const PairSums& sums) {
  return 100.0 * static_cast<double>(sums.flagged) / static_cast<double>(sums.lines);
}
double bits_per_symbol(const PairSums& sums) {
  return static_cast<double>(sums.cl_bits) / static_cast<double>(sums.lines);
}

std::vector<std::string> pair_tooltip(const PairKey& pair, const PairSums& sums) {
  return {pair_name(pair) + ": " + chart::counted(sums.files, "file", "files") + ", " +
              chart::counted(sums.lines, "line", "lines"),
          sums.bits_lines == 0 ? "mean true reach in bits: not in the tables"
          : sums.files == 1    ? "mean true reach " + mean_of(sums.reach_bits_milli, sums.bits_lines) + " bits"
                               : "mean true reach about " + mean_of(sums.reach_bits_milli, sums.bits_lines) +
                                  " bits (from the files' means of three decimals)",
          "flagged " + chart::grouped(sums.flagged) + " (" + percent(sums.flagged, sums.lines) + ")",
          "code length " + chart::grouped(sums.cl_bits) + " bits, " +
              mean_of(static_cast<Wide>(sums.cl_bits) * 1000, sums.lines) + " bits per coded symbol"};
}

// One line per order through its pairs, each point with its figures as a tooltip (a
// mean reach in bits pooled over files is only "about": the tables hold each file's
// mean to three decimals, not its sum).
// value(pair, sums) of the pairs that `has` one. Orders whose lines coincide (a flagged
// share of 0 % at every width, say) stay in sight: the markers, drawn after every line,
// differ in shape and shrink from order to order, so that each lies inside the one
// before; and each line ends in its order's number, stacked where lines end together.
template <typename Has, typename Value>
void order_lines(chart::Svg& svg, const chart::Frame& frame, const WidthAxis& axis, const ValueRange& range,
                 const std::map<PairKey, PairSums>& sums, Has has, Value value) {
  struct Line {
    unsigned order;
    chart::Points points;
    std::vector<std::pair<PairKey, const PairSums*>> at;
  };
  std::vector<Line> lines;
  for (unsigned order = 0; order <= ORDER_MAX; ++order) {
    Line line{order, {}, {}};
    for (const auto& [pair, sum] : sums)
      if (pair.order == order && has(sum)) {
        line.points.emplace_back(axis.x(frame, pair.state_bits), range.y(frame, value(pair, sum)));
        line.at.emplace_back(pair, &sum);
      }
    if (!line.points.empty()) lines.push_back(std::move(line));
  }
  for (const Line& line : lines) svg.polyline(line.points, ORDER_COLOURS[line.order], 2);
  for (const Line& line : lines)
    for (std::size_t k = 0; k < line.points.size(); ++k) {
      svg.group_begin(pair_tooltip(line.at[k].first, *line.at[k].second));
      svg.marker(ORDER_SHAPES[line.order], line.points[k].first, line.points[k].second,
                 MARKER_LARGEST - MARKER_STEP * line.order, ORDER_COLOURS[line.order]);
      svg.group_end();
    }
  // the orders' numbers at the line ends, kept apart where lines end together
  std::vector<LineEnd> ends;
  for (const Line& line : lines)
    ends.push_back({line.points.back().first, line.points.back().second, std::to_string(line.order),
                    ORDER_COLOURS[line.order]});
  line_end_labels(svg, std::move(ends));
}

// reach = W - less bits, for every whole width from the least to the most studied: a
// curve on the log scale.
void reach_line(chart::Svg& svg, const chart::Frame& frame, const WidthAxis& axis, const ValueRange& range,
                const std::set<unsigned>& widths, unsigned less, const char* colour, const char* dash) {
  chart::Points line;
  for (unsigned bits = std::max(*widths.begin(), less); bits <= *widths.rbegin(); ++bits)
    line.emplace_back(axis.x(frame, bits), range.y(frame, bits - less));
  svg.polyline(line, colour, 1.5, std::string("stroke-dasharray=\"") + dash + "\"");
}

bool coded(const PairSums& sum) { return sum.lines != 0; }
template <double (*Figure)(const PairSums&)>
double of_pair(const PairKey&, const PairSums& sum) {
  return Figure(sum);
}

}  // namespace

double sweep_panels(chart::Svg& svg, double top, const std::map<PairKey, PairSums>& sums) {
  std::set<unsigned> orders, widths;
  double bits_high = 1, share_high = 0;
  // each order's code length per coded symbol at its widest state, what (e) measures from
  double widest[ORDER_MAX + 1] = {};
  for (const auto& [pair, sum] : sums) {
    if (!coded(sum)) continue;
    widest[pair.order] = bits_per_symbol(sum);  // the pairs come by order, then width
    orders.insert(pair.order);
    widths.insert(pair.state_bits);
    bits_high = std::max({bits_high, sum.bits_lines != 0 ? mean_bits(sum) : 0.0, static_cast<double>(pair.state_bits)});
    share_high = std::max(share_high, flagged_share(sum));
  }
  const double width = (PLOT_RIGHT - PLOT_LEFT - GAP) / 2;
  const chart::Frame bits{PLOT_LEFT, PLOT_LEFT + width, top + 64, top + 64 + SWEEP_HEIGHT};
  const chart::Frame flagged{PLOT_RIGHT - width, PLOT_RIGHT, bits.top, bits.bottom};
  svg.text(bits.left, top, "(c) Mean true reach in bits, by state width", "start", 16, "font-weight=\"bold\"");
  svg.text(flagged.left, top, "(d) Flagged share, by state width", "start", 16, "font-weight=\"bold\"");
  std::vector<std::string> labels;
  labels.reserve(orders.size());
  std::vector<chart::LegendEntry> keys;
  for (const unsigned order : orders) {
    labels.push_back("order " + std::to_string(order));
    keys.push_back({chart::Key::line_marker, ORDER_COLOURS[order], labels.back(), ORDER_SHAPES[order]});
  }
  const std::vector<chart::LegendEntry> order_keys = keys;
  keys.push_back({chart::Key::dashed_line, ALL_BITS, "reach = W bits: all the state holds"});
  keys.push_back({chart::Key::dashed_line, LESS_TWO, "reach = W - 2 bits"});
  svg.text(bits.left, top + 20,
           "pooled over all lines of all files, one line per model order; below 32 bits the model has as many "
           "bits as the state",
           "start", 12, "fill=\"#444444\"");
  legend_rows(svg, bits.left, top + 42, PLOT_RIGHT, keys);
  if (orders.empty()) {
    svg.text(WIDTH / 2, (bits.top + bits.bottom) / 2, "no coded positions", "middle", 16);
    return bits.bottom;
  }
  const WidthAxis axis = width_axis_for(widths);

  ValueRange bits_range{};
  const chart::Ticks bits_ticks = ticks_from_zero(bits_high, true, bits_range);
  value_axis(svg, bits, bits_ticks, bits_range, "mean true reach (bits)");
  width_axis(svg, bits, axis, widths);
  reach_line(svg, bits, axis, bits_range, widths, 0, ALL_BITS, "6 4");
  reach_line(svg, bits, axis, bits_range, widths, 2, LESS_TWO, "3 3");
  order_lines(svg, bits, axis, bits_range, sums, [](const PairSums& sum) { return sum.bits_lines != 0; },
              of_pair<mean_bits>);

  ValueRange share_range{};
  const chart::Ticks share_ticks = ticks_from_zero(std::max(share_high, 0.1), false, share_range);
  value_axis(svg, flagged, share_ticks, share_range, "flagged share of the lines (%)");
  width_axis(svg, flagged, axis, widths);
  order_lines(svg, flagged, axis, share_range, sums, coded, of_pair<flagged_share>);

  // (e) the price of a narrow state: each order's code length per coded symbol beyond its
  // own at its widest state, where there is more than one width to compare
  if (widths.size() < 2) return bits.bottom + 50;
  const auto extra = [&](const PairKey& pair, const PairSums& sum) { return bits_per_symbol(sum) - widest[pair.order]; };
  double extra_low = 0, extra_high = 0;
  for (const auto& [pair, sum] : sums)
    if (coded(sum)) {
      extra_low = std::min(extra_low, extra(pair, sum));
      extra_high = std::max(extra_high, extra(pair, sum));
    }
  const double e_top = bits.bottom + 80;
  svg.text(PLOT_LEFT, e_top, "(e) Code length per coded symbol, by state width", "start", 16, "font-weight=\"bold\"");
  svg.text(PLOT_LEFT, e_top + 20,
           "pooled cl_bits over the lines, less the order's own at its widest state: where a narrower state "
           "starts to cost",
           "start", 12, "fill=\"#444444\"");
  std::vector<std::string> widest_labels;
  widest_labels.reserve(orders.size());
  std::vector<chart::LegendEntry> widest_keys = order_keys;
  for (std::size_t k = 0; k < widest_keys.size(); ++k) {
    const unsigned order = *std::next(orders.begin(), static_cast<std::ptrdiff_t>(k));
    widest_labels.push_back("order " + std::to_string(order) + ": " + chart::number(widest[order], 3) +
                            " bits per symbol at its widest");
    widest_keys[k].label = widest_labels.back();
  }
  const double e_legend = legend_rows(svg, PLOT_LEFT, e_top + 42, PLOT_RIGHT, widest_keys);
  const chart::Frame lengths{PLOT_LEFT, PLOT_RIGHT, e_legend + 22, e_legend + 22 + SWEEP_HEIGHT};
  ValueRange extra_range{};
  const chart::Ticks extra_ticks = ticks_around(extra_low, extra_high, extra_range);
  value_axis(svg, lengths, extra_ticks, extra_range, "extra bits per coded symbol");
  width_axis(svg, lengths, axis, widths);
  order_lines(svg, lengths, axis, extra_range, sums, coded, extra);
  return lengths.bottom + 50;
}

}  // namespace reachback::study::picture

// Study picture, panels (c) and (d) of a sweep: pooled over all files, the mean reach in
// bits and the flagged share against the state's width, one line per order.
#include <algorithm>
#include <cmath>
#include <set>

#include "study/picture/parts.h"

namespace reachback::study::picture {

namespace {

constexpr double SWEEP_HEIGHT = 250;
constexpr double GAP = 110;  // between the two frames, for the right one's axis
const char* const ORDER_COLOURS[ORDER_MAX + 1] = {chart::ORANGE, chart::GREEN, chart::BLUE, chart::PURPLE};
constexpr chart::Shape ORDER_SHAPES[ORDER_MAX + 1] = {chart::Shape::triangle, chart::Shape::square,
                                                      chart::Shape::circle, chart::Shape::diamond};

// A vertical axis of round values from 0 at the left of `frame`, its title turned beside it.
void value_axis(chart::Svg& svg, const chart::Frame& frame, const chart::Ticks& ticks, double top_value,
                const std::string& title) {
  for (const double value : ticks.values) {
    if (value > top_value * (1 + 1e-9)) break;
    const double y = frame.y(value / top_value);
    svg.line(frame.left, y, frame.right, y, chart::GRID);
    svg.text(frame.left - 8, y + 5, chart::number(value, ticks.decimals), "end", 13);
  }
  const double x = frame.left - 56, middle = (frame.top + frame.bottom) / 2;
  svg.text(x, middle, title, "middle", 14, "transform=\"rotate(-90 " + chart::number(x) + " " + chart::number(middle) + ")\"");
}

struct WidthAxis {
  double low, high;  // state bits at the frame's edges
  double x(const chart::Frame& frame, double bits) const { return frame.x((bits - low) / (high - low)); }
};

void width_axis(chart::Svg& svg, const chart::Frame& frame, const WidthAxis& axis, const std::set<unsigned>& widths) {
  chart::Ticks ticks;
  for (const unsigned bits : widths) ticks.values.push_back(bits);
  svg.bottom_axis(
      frame, ticks, [](double value) { return chart::number(value, 0); },
      [&](double value) { return axis.x(frame, value); }, "state width W (bits)");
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

std::vector<std::string> pair_tooltip(const PairKey& pair, const PairSums& sums) {
  return {pair_name(pair) + ": " + chart::counted(sums.files, "file", "files") + ", " +
              chart::counted(sums.lines, "line", "lines"),
          sums.bits_lines == 0 ? "mean true reach in bits: not in the tables"
                               : "mean true reach " + mean_of(sums.reach_bits_milli, sums.bits_lines) + " bits",
          "flagged " + chart::grouped(sums.flagged) + " (" + percent(sums.flagged, sums.lines) + ")"};
}

// One line per order through its pairs, each point with its figures as a tooltip.
// `value` of the pairs that `has` one.
template <typename Has, typename Value>
void order_lines(chart::Svg& svg, const chart::Frame& frame, const WidthAxis& axis, double top_value,
                 const std::map<PairKey, PairSums>& sums, Has has, Value value) {
  for (unsigned order = 0; order <= ORDER_MAX; ++order) {
    chart::Points line;
    std::vector<std::pair<PairKey, const PairSums*>> at;
    for (const auto& [pair, sum] : sums)
      if (pair.order == order && has(sum)) {
        line.emplace_back(axis.x(frame, pair.state_bits), frame.y(value(sum) / top_value));
        at.emplace_back(pair, &sum);
      }
    svg.polyline(line, ORDER_COLOURS[order], 2);
    for (std::size_t k = 0; k < line.size(); ++k) {
      svg.group_begin(pair_tooltip(at[k].first, *at[k].second));
      svg.marker(ORDER_SHAPES[order], line[k].first, line[k].second, 4, ORDER_COLOURS[order]);
      svg.group_end();
    }
  }
}

}  // namespace

double sweep_panels(chart::Svg& svg, double top, const std::map<PairKey, PairSums>& sums) {
  std::set<unsigned> orders, widths;
  double bits_high = 1, share_high = 0;
  for (const auto& [pair, sum] : sums) {
    if (sum.lines == 0) continue;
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
  keys.push_back({chart::Key::dashed_line, chart::RED, "reach = W bits: all the state holds"});
  svg.text(bits.left, top + 20, "pooled over all lines of all files, one line per model order", "start", 12,
           "fill=\"#444444\"");
  legend_rows(svg, bits.left, top + 42, PLOT_RIGHT, keys);
  if (orders.empty()) {
    svg.text(WIDTH / 2, (bits.top + bits.bottom) / 2, "no coded positions", "middle", 16);
    return bits.bottom;
  }
  const double spread = std::max(4.0, (*widths.rbegin() - *widths.begin()) * 0.06);
  const WidthAxis axis{*widths.begin() - spread, *widths.rbegin() + spread};

  const chart::Ticks bits_ticks = chart::ticks(0, bits_high, 5, true);
  const double bits_top = bits_ticks.values.back();
  value_axis(svg, bits, bits_ticks, bits_top, "mean true reach (bits)");
  width_axis(svg, bits, axis, widths);
  svg.line(axis.x(bits, *widths.begin()), bits.y(*widths.begin() / bits_top), axis.x(bits, *widths.rbegin()),
           bits.y(*widths.rbegin() / bits_top), chart::RED, 1.5, "stroke-dasharray=\"6 4\"");
  order_lines(svg, bits, axis, bits_top, sums, [](const PairSums& sum) { return sum.bits_lines != 0; }, mean_bits);

  const chart::Ticks share_ticks = chart::ticks(0, std::max(share_high, 0.1), 5, false);
  const double share_top = share_ticks.values.back();
  value_axis(svg, flagged, share_ticks, share_top, "flagged share of the lines (%)");
  width_axis(svg, flagged, axis, widths);
  order_lines(svg, flagged, axis, share_top, sums, [](const PairSums& sum) { return sum.lines != 0; }, flagged_share);
  return bits.bottom + 50;
}

}  // namespace reachback::study::picture

// Study picture: the rows taken in, and the document laid out from what they left.
#include "study/picture/picture.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "study/picture/parts.h"
#include "study/tables/tables.h"

namespace reachback::study {

using picture::Detail;
using picture::PairKey;

// ---- Numbers

namespace picture {

std::uint64_t thousandths(double value) {
  // a table's three decimals up to 65,535 (or a million bits) are exact to well within
  // half a thousandth as a double
  return value <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(value * 1000));
}

// The sum holds reach times 1000 times lines, so the divisor carries the same 1000. Two lines at
// 1.5 and three at 2 sum to 9000, and over 5000 that is a mean of 1.8.
std::string mean_of(Wide thousandths_sum, std::uint64_t lines) {
  // Widening the line count before the multiplication keeps the product from wrapping in 64 bits.
  return chart::ratio(thousandths_sum, Wide{lines} * 1000, 3);
}

std::string percent(std::uint64_t part, std::uint64_t whole) { return chart::percent(part, whole) + " %"; }

// ---- Layout

double legend_rows(chart::Svg& svg, double x, double y, double right, const std::vector<chart::LegendEntry>& keys) {
  double at = x;
  for (const chart::LegendEntry& key : keys) {
    const double width = chart::Svg::legend_width({key});
    // A key that would pass the right edge starts a new row, unless it is already the first of its
    // row: a key wider than the whole row is drawn there anyway instead of leaving an empty row.
    if (at != x && at + width > right) {
      at = x;
      y += LEGEND_ROW;
    }
    svg.legend(at, y, {key});
    at += width + 24;
  }
  // The baseline of the last row, which the caller needs to place what comes below however many
  // rows the keys took.
  return y;
}

double Axis::fraction(double value) const { return log ? scale.fraction(value) : value / top; }

// Values that span more than this factor go on a log axis.
constexpr double LOG_SPAN = 100;

Axis axis_for(double low, double high) {
  Axis axis;
  // With high at least 1 and low held between 1 and high, the ratio below never divides by zero. A
  // range of 0 to 90 counts as a factor of 90 and stays linear; 0 to 300 counts as 300 and goes on
  // a log axis.
  high = std::max(high, 1.0);
  low = std::max(std::min(low, high), 1.0);
  axis.log = high / low > LOG_SPAN;
  if (axis.log) {
    axis.scale = chart::log_scale_for(high);
  } else {
    axis.ticks = chart::ticks(0, high, 5, high >= 5);
    // The last tick, not the largest value, is the full height of a linear axis, because
    // fraction() divides by it.
    axis.top = axis.ticks.values.back();
  }
  return axis;
}

void line_end_labels(chart::Svg& svg, std::vector<LineEnd> ends) {
  constexpr double LABEL_ROOM = 12;
  // Going from the smallest y to the largest means labels are only ever pushed down. Ends at the
  // same height keep the order they were given in.
  std::stable_sort(ends.begin(), ends.end(), [](const LineEnd& a, const LineEnd& b) { return a.y < b.y; });
  std::vector<LineEnd> placed;
  // A copy, since its y may move. Ends at y 100, 103 and 104 with the same x get their labels at
  // 100, 112 and 124; ends 16 px or more apart in x do not push each other.
  for (LineEnd end : ends) {
    for (const LineEnd& other : placed)
      if (std::fabs(other.x - end.x) < 16 && end.y < other.y + LABEL_ROOM) end.y = other.y + LABEL_ROOM;
    // The white stroke is painted before the fill, so the text stays readable where it crosses a
    // line.
    svg.text(end.x + 7, end.y + 4, end.text, "start", 11,
             std::string("font-weight=\"bold\" fill=\"") + end.colour +
                 "\" stroke=\"#FFFFFF\" stroke-width=\"3\" paint-order=\"stroke\"");
    placed.push_back(std::move(end));
  }
}

void left_axis(chart::Svg& svg, const chart::Frame& frame, const Axis& axis, const std::string& title) {
  if (axis.log)
    svg.log_axis(frame, axis.scale, title + " (log scale)");
  else
    svg.left_axis(frame, axis.ticks, axis.top, title);
}

}  // namespace picture

// ---- Taking the rows

namespace {

// The detail of `pair` where it may still be drawn, else null. Only the run's pair and
// the least pair seen so far may be: a pair less than every one before it is new, so
// that no row of it came earlier, and a pair that stops being the least never is again.
Detail* detail_of(picture::Tables& tables, PairKey pair) {
  // Every pair is recorded here, even one whose detail is not kept, because the document's wording
  // and the sweep panels depend on how many pairs there are.
  const bool new_pair = tables.pairs.insert(pair).second;
  const PairKey least = *tables.pairs.begin();
  if (new_pair)  // only a new pair can be a new least
    std::erase_if(tables.details, [&](const auto& entry) {
      return entry.first != picture::RUN_PAIR && entry.first != least;
    });
  if (pair != picture::RUN_PAIR && pair != least) return nullptr;
  // An existing detail is left as it is. A fresh one gets an empty entry per highlighted name, in
  // the order of the options, so a file without rows still keeps its place.
  const auto [at, fresh] = tables.details.try_emplace(pair);
  if (fresh)
    for (const std::string& name : tables.options.highlight) at->second.named.push_back({name, {}});
  // The pointer holds only until a later new pair erases the entry, so callers use it within one
  // row and do not store it.
  return &at->second;
}

// A per-length row into a file's own rows, where it follows them (a second file of the
// same name adds nothing to the first).
void add_length(picture::Highlighted& file, const LengthRow& row) {
  // Lengths stay strictly increasing, which lets the drawing code take the last entry as the
  // longest: after length 7, a row for 7 or 3 is dropped.
  if (!file.lengths.empty() && file.lengths.back().window_length >= row.window_length) return;
  file.lengths.push_back({row.window_length, row.lines, row.p10, row.median, row.p90});
}

}  // namespace

Picture::Picture(PictureOptions options) : tables_(std::make_unique<picture::Tables>()) {
  tables_->options = std::move(options);
  // The size is read from the stored options, since the parameter has been moved from by now.
  tables_->highlight_found.assign(tables_->options.highlight.size(), false);
}

// The moves and the destructor are defined here because the header only declares Tables, and
// unique_ptr needs the complete type to delete it. A moved-from Picture holds null and may only be
// assigned to or destroyed.
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;
Picture::~Picture() = default;

void Picture::add(const FileRow& row) {
  picture::Tables& tables = *tables_;
  // Names are matched before any test of the row, so a highlighted file counts as found even if it
  // was not studied or belongs to a pair that is not drawn.
  for (std::size_t k = 0; k < tables.options.highlight.size(); ++k)
    if (tables.options.highlight[k] == row.file) tables.highlight_found[k] = true;
  tables.caps.insert(row.cap);
  const PairKey pair{row.order, row.state_bits};
  picture::PairSums& sums = tables.sums[pair];
  if (row.coded()) {
    ++sums.files;
    sums.lines += *row.lines;
    sums.flagged += row.flagged.value_or(0);
    sums.cl_bits += static_cast<std::uint64_t>(row.cl_bits.value_or(0));
    // Lines are counted separately for the mean in bits, so that files without one do not dilute
    // it. A file of 100 lines at 2.5 bits adds 100 here and 250000 to the sum below.
    if (row.mean_reach_bits) {
      sums.bits_lines += *row.lines;
      sums.reach_bits_milli += static_cast<picture::Wide>(*row.lines) * picture::thousandths(*row.mean_reach_bits);
    }
  }
  // This comes after the sums, which are kept for every pair, while the detail is null for a pair
  // that panels (a) and (b) will not draw.
  Detail* detail = detail_of(tables, pair);
  if (detail == nullptr) return;
  ++detail->file_rows;
  if (row.coded() && row.mean_window && row.mean_reach) {
    // the means as the table writes them
    constexpr std::size_t WINDOW = column(FILE_COLUMNS, "mean_window"), REACH = column(FILE_COLUMNS, "mean_reach");
    // The cells are indexed by column, so they are used only when the row has them all; otherwise
    // the numbers are formatted afresh.
    const bool texts = row.cells.size() == std::size(FILE_COLUMNS);
    detail->means.add({row.file, *row.lines, row.flagged.value_or(0), *row.mean_window, *row.mean_reach,
                       texts ? row.cells[WINDOW] : chart::number(*row.mean_window, 3),
                       texts ? row.cells[REACH] : chart::number(*row.mean_reach, 3)});
  } else {
    picture::Asides& asides = detail->asides;
    // Every such file is counted, but only the first NAMED are stored, which bounds the memory.
    if (asides.count++ < picture::Asides::NAMED)
      asides.first.push_back({row.file, row.ok() ? "no coded positions" : row.status});
  }
}

void Picture::add(const LengthRow& row) {
  // The window length is used as an index below, so a row out of range is dropped before it
  // touches anything, its pair included.
  if (row.window_length < 1 || row.window_length > LENGTH_CAP) return;
  Detail* detail = detail_of(*tables_, {row.order, row.state_bits});
  if (detail == nullptr) return;
  picture::LengthSums& at = detail->lengths[row.window_length];
  ++at.files;
  at.lines += row.lines;
  at.flagged += row.flagged;
  at.reach_milli += static_cast<picture::Wide>(row.lines) * picture::thousandths(row.mean_reach);
  // The strict comparison keeps the earlier file when two have equally many lines.
  if (row.lines > at.top_lines) {
    at.top_lines = row.lines;
    at.top_file = row.file;
  }
  for (picture::Highlighted& file : detail->named)
    if (file.file == row.file) add_length(file, row);
  // The first files stand in only when no names were given. Once HIGHLIGHT_MAX different files are
  // held, rows of further files find no entry and add nothing here.
  if (!tables_->options.highlight.empty()) return;
  auto first = std::find_if(detail->first.begin(), detail->first.end(),
                            [&](const picture::Highlighted& file) { return file.file == row.file; });
  if (first == detail->first.end() && detail->first.size() < HIGHLIGHT_MAX)
    first = detail->first.insert(detail->first.end(), picture::Highlighted{row.file, {}});
  if (first != detail->first.end()) add_length(*first, row);
}

void Picture::add(const PooledLengthRow& row) {
  if (row.window_length < 1 || row.window_length > LENGTH_CAP) return;
  Detail* detail = detail_of(*tables_, {row.order, row.state_bits});
  if (detail == nullptr) return;
  picture::LengthSums& at = detail->lengths[row.window_length];
  at.files += row.files;
  at.lines += row.lines;
  at.flagged += row.flagged;
  // The sum is in whole symbols, so it is scaled to the thousandths that the per-file rows add to
  // the same field.
  at.reach_milli += static_cast<picture::Wide>(row.reach_sum) * 1000;
  if (row.top_lines > at.top_lines) {
    at.top_lines = row.top_lines;
    at.top_file = row.top_file;
  }
}

void Picture::add(const HistogramRow& row) {
  if (row.in_bits) return;  // the histogram of reach in whole bits: nothing draws it
  // Set before the checks on length and pair: it records that the table exists, and makes panel
  // (a) draw medians and a band instead of means.
  tables_->histogram = true;
  if (row.window_length < 1 || row.window_length > LENGTH_CAP) return;
  Detail* detail = detail_of(*tables_, {row.order, row.state_bits});
  if (detail == nullptr) return;
  detail->histogram[row.window_length].add(row.value, row.lines);
}

std::vector<std::string> Picture::missing_highlights() const {
  std::vector<std::string> missing;
  for (std::size_t k = 0; k < tables_->options.highlight.size(); ++k)
    if (!tables_->highlight_found[k]) missing.push_back(tables_->options.highlight[k]);
  return missing;
}

// ---- The document

namespace {

std::string list_of(const std::set<unsigned>& values) {
  std::string text;
  for (const unsigned value : values) text += (text.empty() ? "" : ", ") + std::to_string(value);
  return text;
}

// What the tables hold: "100 files; order-2 model, 32-bit state", or the pairs of a sweep.
std::string configuration(const picture::Tables& tables, PairKey drawn) {
  // Orders and widths are gathered separately, so the text need not describe a full grid: pairs
  // (1, 16), (2, 16) and (2, 32) are three configurations with orders 1, 2 and widths 16, 32.
  std::set<unsigned> orders, widths;
  for (const PairKey& pair : tables.pairs) {
    orders.insert(pair.order);
    widths.insert(pair.state_bits);
  }
  if (tables.pairs.size() <= 1)
    return "order-" + std::to_string(drawn.order) + " model, " + std::to_string(drawn.state_bits) + "-bit state";
  return chart::counted(tables.pairs.size(), "configuration", "configurations") + ": order " + list_of(orders) +
         ", state of " + list_of(widths) + " bits";
}

std::string cap_text(const std::set<std::uint32_t>& caps) {
  // Without any row there is no cap to report, so the definition falls back on the default.
  if (caps.empty()) return std::to_string(CAP_DEFAULT);
  std::string text;
  for (const std::uint32_t cap : caps) text += (text.empty() ? "" : " or ") + std::to_string(cap);
  return text;
}

// The files that panel (b) has no point for, the first few named in full in the tooltip.
double asides_note(chart::Svg& svg, double top, const Detail& detail) {
  const picture::Asides& asides = detail.asides;
  // With nothing to tell, the unchanged position is returned and the note takes no height.
  if (asides.count == 0) return top;
  std::vector<std::string> lines = {"files without a point:"};
  std::string listed;
  for (const picture::FileAside& aside : asides.first) {
    lines.push_back(aside.file + " (" + aside.status + ")");
    listed += (listed.empty() ? "" : ", ") + aside.file;
  }
  // The count can exceed the names kept: with 12 files and 5 names, the text ends in "and 7
  // others".
  if (asides.count > asides.first.size()) {
    const std::string others = chart::counted(asides.count - asides.first.size(), "other", "others");
    lines.push_back("and " + others);
    listed += ", and " + others;
  }
  svg.group_begin(lines);
  svg.text(picture::PLOT_LEFT, top + 16,
           "without a point (" + chart::counted(asides.count, "file", "files") +
               ": no coded positions, or not studied): " + chart::shortened(listed, 90),
           "start", 12, "fill=\"#666666\"");
  svg.group_end();
  return top + 24;
}

}  // namespace

std::string Picture::render() const {
  const picture::Tables& tables = *tables_;
  const PairKey drawn = tables.drawn();
  // An empty detail to refer to when no row came, so that the panels need no null check; static,
  // so that the reference stays valid.
  static const Detail NOTHING;
  const auto found = tables.details.find(drawn);
  const Detail& detail = found == tables.details.end() ? NOTHING : found->second;
  // These point into the tables, which render() does not change, and their order fixes each file's
  // colour, dash and number.
  std::vector<const picture::Highlighted*> shown;
  for (const picture::Highlighted& file : tables.options.highlight.empty() ? detail.first : detail.named)
    shown.push_back(&file);

  const std::string files = chart::counted(detail.file_rows, "file", "files");
  const std::string setting = configuration(tables, drawn);
  const std::string pair = tables.pairs.size() <= 1 ? std::string()
                                                    : "order " + std::to_string(drawn.order) + ", " +
                                                          std::to_string(drawn.state_bits) + "-bit state";
  const std::string title = "How far back each coder state really reaches";
  const std::string subtitle = files + "; " + setting;
  const std::string definition = "true reach r(f): the symbols that decoding backwards from the state of f gets "
                                 "right, capped at " + cap_text(tables.caps);
  // The height of 1000 is provisional: it depends on legend rows, notes and panels, and is set
  // once all are drawn.
  chart::Svg svg(picture::WIDTH, 1000, title,
                 subtitle + "; " + definition +
                     ". Chart (a): per window length L, the true reach pooled over all lines of all files, with "
                     "up to four files on their own, the flagged share, and the lines and files behind each "
                     "length; a line is flagged when its reach is below L - 1. Chart (b): mean window length "
                     "against mean true reach, per file." +
                     (tables.pairs.size() > 1 ? " Charts (c) and (d), and (e) where several state widths are "
                                                "studied: per configuration, the mean reach in bits, the flagged "
                                                "share and the code length per coded symbol, pooled over all "
                                                "files, against the state's width."
                                              : ""));
  svg.text(picture::WIDTH / 2, 32, title, "middle", 20, "font-weight=\"bold\"");
  svg.text(picture::WIDTH / 2, 56, subtitle, "middle", 13);
  svg.text(picture::WIDTH / 2, 74, definition, "middle", 13);
  svg.text(picture::WIDTH / 2, 92, "The window estimates reach from code lengths; decoding measures it.", "middle", 13,
           "fill=\"#444444\"");
  // Each panel returns how far down it drew and the next starts from there, so the calls must keep
  // this order.
  double bottom = picture::reach_panel(svg, 130, detail, shown, tables.histogram, pair);
  bottom = picture::means_panel(svg, bottom + 40, detail.means, pair);
  if (tables.pairs.size() > 1) bottom = picture::sweep_panels(svg, bottom + 40, tables.sums);
  bottom = asides_note(svg, bottom, detail);
  svg.set_height(std::ceil(bottom + 20));
  return svg.finish();
}

}  // namespace reachback::study

// Run report: the saved run read back, its table and its picture.
#include "report/report.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "chart/chart.h"
#include "driver/console.h"
#include "verify/listing.h"

namespace reachback::report {

namespace {

// ---- Reading

using files::ParseError;

// The run's lines, through the file layer's reader. A line too long is not the run's. A
// failure to read ends the lines as the end of the input would, and is kept: the
// ParseError that an early end brings is then the failure's, not the run's.
class RunLines {
 public:
  explicit RunLines(files::Input& input) : lines_(input, RUN_LINE_MAX, RUN_CHUNK) {}
  bool next(std::string_view& line) {
    switch (lines_.next(line, why_)) {
      case files::LineReader::Got::line: return true;
      case files::LineReader::Got::end: return false;
      case files::LineReader::Got::too_long:
        throw ParseError{lines_.number(),
                         "line of more than " + chart::grouped(RUN_LINE_MAX) + " bytes: not a reachback run"};
      case files::LineReader::Got::failed: break;
    }
    failed_ = true;
    return false;
  }
  std::uint64_t number() const { return lines_.number(); }
  bool terminated() const { return lines_.terminated(); }
  bool failed() const { return failed_; }
  const files::Reason& why() const { return why_; }

 private:
  files::LineReader lines_;
  files::Reason why_;
  bool failed_ = false;
};

bool take(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// A decimal "%i" of a 32-bit value: optional minus, 1 to 10 digits.
bool take_int(std::string_view& text, std::int64_t& value) {
  const bool negative = take(text, "-");
  std::size_t digits = 0;
  std::int64_t magnitude = 0;
  while (digits < text.size() && digits < 11 && text[digits] >= '0' && text[digits] <= '9')
    magnitude = magnitude * 10 + (text[digits++] - '0');
  if (digits == 0 || digits > 10) return false;
  text.remove_prefix(digits);
  value = negative ? -magnitude : magnitude;
  return value >= INT32_MIN && value <= INT32_MAX;
}

// "CL = B bits = Y bytes; mncl=M, mxcl=X"
bool is_summary(std::string_view line) {
  std::int64_t value = 0;
  return take(line, console::SUMMARY_BITS) && take_int(line, value) && take(line, console::SUMMARY_BYTES) &&
         take_int(line, value) && take(line, console::SUMMARY_MNCL) && take_int(line, value) &&
         take(line, console::SUMMARY_MXCL) && take_int(line, value) && line.empty();
}

// "LL {SYMBOLS} FIGURE[ !!!]": LL as "%02i", exactly LL - 1 symbol bytes, FIGURE as
// digits '.' three digits. Yields the window length and the flag.
bool parse_listing_line(std::string_view line, unsigned& length, bool& flagged) {
  std::size_t digits = 0;
  length = 0;
  while (digits < line.size() && digits < 4 && line[digits] >= '0' && line[digits] <= '9')
    length = length * 10 + static_cast<unsigned>(line[digits++] - '0');
  const std::size_t printed_digits = length < 100 ? 2 : 3;  // "%02i"
  if (length < 1 || length > LENGTH_CAP || digits != printed_digits) return false;
  line.remove_prefix(digits);
  if (!take(line, " {") || line.size() < length - 1) return false;
  line.remove_prefix(length - 1);
  if (!take(line, "} ")) return false;
  std::size_t whole = 0;
  while (whole < line.size() && line[whole] >= '0' && line[whole] <= '9') ++whole;
  if (whole == 0 || line.size() < whole + 4 || line[whole] != '.') return false;
  for (std::size_t k = whole + 1; k < whole + 4; ++k)
    if (line[k] < '0' || line[k] > '9') return false;
  line.remove_prefix(whole + 4);
  flagged = take(line, " !!!");
  return line.empty();
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

namespace {

void read_lines(RunLines& reader, RunStats& stats) {
  std::string_view line;
  // A stream that ends without a line end ends inside a line: the commonest damage of
  // all (a killed run, a full disk, head -c), so it is named as such.
  auto check_complete = [&] {
    if (!reader.terminated())
      throw ParseError{reader.number(), "the run is cut off in the middle of a line (truncated run?)"};
  };
  auto next_line = [&](std::string_view expected) {
    if (!reader.next(line))
      throw ParseError{reader.number() + 1, "the run ends before " + quoted(expected) + " (truncated?)"};
    check_complete();
    return line;
  };
  auto expect_line = [&](std::string_view expected) {
    if (next_line(expected) != expected) throw ParseError{reader.number(), "expected " + quoted(expected)};
  };

  // ---- progress lines, summary and prompt
  std::string_view first = next_line(" - Reading input file (N bytes)");
  std::int64_t size = 0;
  if (!take(first, console::READING_BEFORE_SIZE) || !take_int(first, size) || first != console::READING_AFTER_SIZE)
    throw ParseError{reader.number(), "not a reachback run: expected ' - Reading input file (N bytes)'"};
  stats.input_size = static_cast<std::uint32_t>(size);  // printed as a signed 32-bit value
  expect_line(console::COUNTING);
  expect_line(console::CODING);
  if (!is_summary(next_line("the summary line")))
    throw ParseError{reader.number(), "expected the summary line 'CL = ... bits = ... bytes; mncl=..., mxcl=...'"};
  stats.summary = std::string(line);
  // the prompt has no line end: a captured run holds the next progress line behind it
  std::string_view prompt = next_line(console::PROMPT);
  if (!take(prompt, console::PROMPT)) throw ParseError{reader.number(), "expected " + quoted(console::PROMPT)};
  if (prompt.empty())
    expect_line(console::DUMPING);
  else if (prompt != console::DUMPING)
    throw ParseError{reader.number(), "expected " + quoted(console::DUMPING)};
  expect_line(console::VERIFYING);

  // ---- the listing: one line per coded position
  const std::uint64_t expected_lines = listing::line_count(stats.input_size);
  stats.slice_count = static_cast<unsigned>(std::min<std::uint64_t>(SLICE_COUNT, expected_lines));
  for (std::uint64_t f = 0; f < expected_lines; ++f) {
    if (!reader.next(line) || line == console::DONE)
      throw ParseError{reader.number() + (line == console::DONE ? 0 : 1),
                       "the listing stops after " + std::to_string(f) + " of " + std::to_string(expected_lines) +
                           " lines (truncated run?)"};
    check_complete();
    unsigned length = 0;
    bool flagged = false;
    if (!parse_listing_line(line, length, flagged))
      throw ParseError{reader.number(), "not a listing line 'LL {SYMBOLS} FIGURE'"};
    Slice& slice = stats.slices[f * stats.slice_count / expected_lines];
    ++stats.lines_by_length[length];
    ++slice.lines;
    stats.capped_window_sum += length;
    slice.capped_window_sum += length;
    if (flagged) {
      ++stats.flagged_by_length[length];
      ++slice.flagged;
      ++stats.flagged;
    }
  }
  stats.lines = expected_lines;

  // ---- the closing line, and nothing after it
  if (!reader.next(line))
    throw ParseError{reader.number() + 1, "the run ends before " + quoted(console::DONE) + " (truncated?)"};
  check_complete();
  if (line != console::DONE)
    throw ParseError{reader.number(), "expected " + quoted(console::DONE) + " after " +
                                          std::to_string(expected_lines) + " listing lines for an input of " +
                                          std::to_string(stats.input_size) + " bytes"};
  if (reader.next(line)) throw ParseError{reader.number(), "unexpected text after " + quoted(console::DONE)};
}

}  // namespace

bool read_run(files::Input& input, RunStats& stats, files::Reason& why) {
  RunLines reader(input);
  try {
    read_lines(reader, stats);
  } catch (const ParseError&) {
    if (!reader.failed()) throw;
  }
  if (reader.failed()) why = reader.why();
  return !reader.failed();
}

// ---- Table

namespace {

std::string pad_left(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string pad_right(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

// summary line
// bytes               768770
// lines               768768
// mean_capped_window  8.05
// flagged             1320 (0.2 %)
//
// window_length      lines    flagged  flagged_pct
//             1      12345          0          0.0
// The names are those of the study's tables where the figure is the same; the mean is
// of the window lengths as the listing prints them, capped at 255.
std::string format_table(const RunStats& stats) {
  std::string out = stats.summary + "\n";
  out += pad_right("bytes", 20) + std::to_string(stats.input_size) + "\n";
  out += pad_right("lines", 20) + std::to_string(stats.lines) + "\n";
  if (stats.lines == 0) {
    out += pad_right("mean_capped_window", 20) + "NA\n";
    out += pad_right("flagged", 20) + "0\n";
    return out;
  }
  out += pad_right("mean_capped_window", 20) +
         chart::ratio(stats.capped_window_sum, stats.lines, 2) + "\n";
  out += pad_right("flagged", 20) + std::to_string(stats.flagged) + " (" + chart::percent(stats.flagged, stats.lines) +
         " %)\n";
  out += "\nwindow_length      lines    flagged  flagged_pct\n";
  for (unsigned length = 1; length <= LENGTH_CAP; ++length) {
    const std::uint64_t lines = stats.lines_by_length[length];
    if (lines == 0) continue;
    out += pad_left(std::to_string(length), 13) + pad_left(std::to_string(lines), 11) +
           pad_left(std::to_string(stats.flagged_by_length[length]), 11) +
           pad_left(chart::percent(stats.flagged_by_length[length], lines), 13) + "\n";
  }
  if (stats.lines_by_length[LENGTH_CAP] != 0)
    out += "(window 255 stands for \"255 or more\": the run stores lengths capped at 255)\n";
  return out;
}

// ---- Picture

namespace {

constexpr double WIDTH = 960, HEIGHT = 820;
// A flagged share that rests on fewer lines than this is drawn as a hollow marker, not
// joined to its neighbours, so that one flagged line of ten does not look like a trend.
constexpr std::uint64_t FEW_LINES = 30;

const char* const FLAGGED_MEANS =
    "A line is flagged (\" !!!\") when a symbol decoded backwards from its state differs from the input byte.";

double share_of(std::uint64_t flagged, std::uint64_t lines) {
  return 100.0 * static_cast<double>(flagged) / static_cast<double>(lines);
}

// (a) lines per window length as bars on a log scale, flagged share per length on top
void length_chart(chart::Svg& svg, const RunStats& stats, const chart::Frame& frame) {
  unsigned longest = 1;
  std::uint64_t most = 1;
  double top_share = 0;
  for (unsigned length = 1; length <= LENGTH_CAP; ++length) {
    const std::uint64_t lines = stats.lines_by_length[length];
    if (lines == 0) continue;
    longest = length;
    most = std::max(most, lines);
    top_share = std::max(top_share, share_of(stats.flagged_by_length[length], lines));
  }
  const chart::Ticks share_ticks = chart::ticks(0, std::max(top_share, 1.0), 5, false);
  const double share_top = share_ticks.values.back();
  // a bar of one line stays visible: the axis starts at 10^-0.3, about 0.5
  const chart::LogScale scale = chart::log_scale_for(static_cast<double>(most));
  auto bar_fraction = [&](std::uint64_t lines) { return scale.fraction(static_cast<double>(lines)); };
  const double band = (frame.right - frame.left) / longest;
  auto centre = [&](double length) { return frame.left + (length - 0.5) * band; };

  svg.log_axis(frame, scale, "lines (log scale)");

  for (unsigned length = 1; length <= longest; ++length) {
    const std::uint64_t lines = stats.lines_by_length[length];
    if (lines == 0) continue;
    const double y = frame.y(bar_fraction(lines));
    const double width = std::max(band * 0.8, 1.0);
    svg.rect(centre(length) - width / 2, y, width, frame.bottom - y, chart::BLUE);
  }

  // the capped bar can be a sliver at the right edge: name its count
  if (stats.lines_by_length[LENGTH_CAP] != 0)
    svg.text(centre(LENGTH_CAP) - 6, frame.y(bar_fraction(stats.lines_by_length[LENGTH_CAP])) + 14,
             "255 or more: " + chart::counted(stats.lines_by_length[LENGTH_CAP], "line", "lines"), "end", 13);

  // flagged share per length, on the right-hand axis: joined where it rests on enough
  // lines, a hollow marker alone where it does not
  chart::Points joined;
  std::size_t shown = 0;
  for (unsigned length = 1; length <= longest; ++length)
    shown += stats.lines_by_length[length] != 0 ? 1 : 0;
  auto draw_joined = [&] {
    if (joined.size() == 1 && shown > chart::MARKERS_MAX) svg.circle(joined[0].first, joined[0].second, 3, chart::RED);
    if (joined.size() >= 2) svg.polyline(joined, chart::RED, 2);
    joined.clear();
  };
  for (unsigned length = 1; length <= longest; ++length) {
    const std::uint64_t lines = stats.lines_by_length[length];
    if (lines == 0) continue;
    const double x = centre(length), y = frame.y(share_of(stats.flagged_by_length[length], lines) / share_top);
    if (lines < FEW_LINES) {
      draw_joined();
      svg.circle(x, y, 3.5, "#FFFFFF", chart::RED);
      continue;
    }
    joined.emplace_back(x, y);
    if (shown <= chart::MARKERS_MAX) svg.circle(x, y, 3, chart::RED);
  }
  draw_joined();
  svg.right_axis(frame, share_ticks, share_top, "flagged share (%)", chart::RED, chart::DARK_RED);

  // bottom axis: window lengths at regular steps
  svg.bottom_axis(
      frame, chart::ticks(1, longest, 12, true), [](double value) { return chart::number(value, 0); },
      [&](double value) { return centre(value); },
      longest == LENGTH_CAP ? "window length (255 stands for 255 or more)" : "window length");
  const std::vector<chart::LegendEntry> keys = {{chart::Key::bar, chart::BLUE, "lines"},
                                                 {chart::Key::line, chart::RED, "flagged share"}};
  svg.legend(frame.right - chart::Svg::legend_width(keys), frame.top - 8, keys);
  svg.text(frame.left, frame.bottom + 62,
           "hollow marker: a share of fewer than " + std::to_string(FEW_LINES) + " lines, not joined to the others",
           "start", 12, "fill=\"#666666\"");
}

// (b) mean capped window length and flagged share in equal slices of the positions
void position_chart(chart::Svg& svg, const RunStats& stats, const chart::Frame& frame) {
  double top_mean = 1, top_share = 0;
  for (unsigned k = 0; k < stats.slice_count; ++k) {
    const Slice& slice = stats.slices[k];
    if (slice.lines == 0) continue;
    top_mean = std::max(top_mean, static_cast<double>(slice.capped_window_sum) / static_cast<double>(slice.lines));
    top_share = std::max(top_share, share_of(slice.flagged, slice.lines));
  }
  const chart::Ticks mean_ticks = chart::ticks(0, top_mean, 5, false);
  const chart::Ticks share_ticks = chart::ticks(0, std::max(top_share, 1.0), 5, false);
  const double mean_top = mean_ticks.values.back(), share_top = share_ticks.values.back();
  const double span = static_cast<double>(stats.lines);
  auto x_of = [&](double position) { return frame.x(position / span); };

  svg.left_axis(frame, mean_ticks, mean_top, "mean capped window length");
  chart::Points means, shares;
  for (unsigned k = 0; k < stats.slice_count; ++k) {
    const Slice& slice = stats.slices[k];
    if (slice.lines == 0) continue;
    // slice k holds the positions k * lines / count up to (k + 1) * lines / count
    const double middle = (static_cast<double>(k) + 0.5) * span / stats.slice_count;
    means.emplace_back(x_of(middle), frame.y(static_cast<double>(slice.capped_window_sum) / static_cast<double>(slice.lines) / mean_top));
    shares.emplace_back(x_of(middle), frame.y(share_of(slice.flagged, slice.lines) / share_top));
  }
  svg.polyline(shares, chart::RED, 1.5);
  svg.polyline(means, chart::BLUE, 2.5);
  if (means.size() <= chart::MARKERS_MAX)
    for (const auto& [x, y] : means) svg.circle(x, y, 3, chart::BLUE);
  svg.right_axis(frame, share_ticks, share_top, "flagged share (%)", chart::RED, chart::DARK_RED);

  const std::uint64_t per_slice = (stats.lines + stats.slice_count / 2) / stats.slice_count;
  svg.bottom_axis(
      frame, chart::ticks(0, span, 6, true),
      [](double value) { return chart::grouped(static_cast<std::uint64_t>(value)); }, x_of,
      "position in the file (" + chart::counted(stats.slice_count, "slice", "slices") + " of about " +
          chart::counted(per_slice, "line", "lines") + ")");
  const std::vector<chart::LegendEntry> keys = {{chart::Key::line, chart::BLUE, "mean capped window length"},
                                                 {chart::Key::line, chart::RED, "flagged share"}};
  svg.legend(frame.right - chart::Svg::legend_width(keys), frame.top - 8, keys);
}

}  // namespace

std::string render_svg(const RunStats& stats) {
  const std::string title = "reachback run on an input of " + chart::grouped(stats.input_size) + " bytes";
  const std::string counts = chart::counted(stats.lines, "listing line", "listing lines") + ", " +
                             chart::grouped(stats.flagged) + " flagged" +
                             (stats.lines != 0 ? " (" + chart::percent(stats.flagged, stats.lines) + " %)" : "");
  chart::Svg svg(WIDTH, HEIGHT, title,
                 stats.summary + ". " + counts + ". " + FLAGGED_MEANS +
                     " Chart (a): lines per window length and the flagged share of each length. "
                     "Chart (b): the mean capped window length and the flagged share along the file.");
  svg.text(WIDTH / 2, 32, title, "middle", 20, "font-weight=\"bold\"");
  svg.text(WIDTH / 2, 56, stats.summary, "middle", 15);
  svg.text(WIDTH / 2, 78, counts, "middle", 14);
  svg.text(WIDTH / 2, 98, FLAGGED_MEANS, "middle", 13, "fill=\"#444444\"");

  const chart::Frame& lengths = LENGTH_FRAME;
  const chart::Frame& positions = POSITION_FRAME;
  svg.text(lengths.left, lengths.top - 26, "(a) Lines per window length, and the share of them flagged", "start", 16,
           "font-weight=\"bold\"");
  svg.text(positions.left, positions.top - 26, "(b) Along the file: mean capped window length and flagged share", "start",
           16, "font-weight=\"bold\"");
  if (stats.lines == 0) {
    svg.text(WIDTH / 2, (lengths.top + lengths.bottom) / 2, "no coded positions", "middle", 16);
    svg.text(WIDTH / 2, (positions.top + positions.bottom) / 2, "no coded positions", "middle", 16);
  } else {
    length_chart(svg, stats, lengths);
    position_chart(svg, stats, positions);
  }
  return svg.finish();
}

}  // namespace reachback::report

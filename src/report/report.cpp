#include "report/report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

namespace reachback::report {

namespace {

// ---- Reading

constexpr std::size_t READ_CHUNK = 1u << 20;
constexpr std::size_t LINE_LIMIT = 1u << 16;  // a listing line has at most 279 bytes

// Lines of a byte stream, without their line ends, in fixed memory.
class LineReader {
 public:
  explicit LineReader(std::FILE* in) : in_(in), buffer_(READ_CHUNK + LINE_LIMIT) {}

  // The next line; false at the end of the stream. terminated() tells whether the line
  // returned last had its line end.
  bool next(std::string_view& line) {
    for (;;) {
      const char* begin = buffer_.data() + start_;
      const auto* end = static_cast<const char*>(std::memchr(begin, '\n', used_ - start_));
      if (end != nullptr) {
        line = std::string_view(begin, static_cast<std::size_t>(end - begin));
        start_ += line.size() + 1;
        ++number_;
        terminated_ = true;
        return true;
      }
      if (used_ - start_ >= LINE_LIMIT)
        throw ParseError(number_ + 1, "line of more than 65,536 bytes: not a reachback run");
      if (eof_) {
        if (used_ == start_) return false;
        line = std::string_view(begin, used_ - start_);
        start_ = used_;
        ++number_;
        terminated_ = false;
        return true;
      }
      // move the partial line to the front, then read on behind it
      std::memmove(buffer_.data(), begin, used_ - start_);
      used_ -= start_;
      start_ = 0;
      const std::size_t got = std::fread(buffer_.data() + used_, 1, READ_CHUNK, in_);
      used_ += got;
      if (got < READ_CHUNK) {
        if (std::ferror(in_)) throw std::system_error(errno, std::generic_category());
        eof_ = true;
      }
    }
  }

  std::uint64_t number() const { return number_; }
  bool terminated() const { return terminated_; }

 private:
  std::FILE* in_;
  std::vector<char> buffer_;
  std::size_t start_ = 0, used_ = 0;
  std::uint64_t number_ = 0;
  bool eof_ = false;
  bool terminated_ = true;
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

bool is_summary(std::string_view line) {
  std::int64_t value = 0;
  return take(line, "CL = ") && take_int(line, value) && take(line, " bits = ") &&
         take_int(line, value) && take(line, " bytes; mncl=") && take_int(line, value) &&
         take(line, ", mxcl=") && take_int(line, value) && line.empty();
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

RunStats read_run(std::FILE* in) {
  LineReader reader(in);
  RunStats stats;
  std::string_view line;
  auto next_line = [&](std::string_view expected) {
    if (!reader.next(line))
      throw ParseError(reader.number() + 1, "the run ends before " + quoted(expected) + " (truncated?)");
    return line;
  };
  auto expect_line = [&](std::string_view expected) {
    if (next_line(expected) != expected)
      throw ParseError(reader.number(), "expected " + quoted(expected));
  };

  // ---- progress lines, summary and prompt
  std::string_view first = next_line(" - Reading input file (N bytes)");
  std::int64_t size = 0;
  if (!take(first, " - Reading input file (") || !take_int(first, size) || first != " bytes)")
    throw ParseError(reader.number(), "not a reachback run: expected ' - Reading input file (N bytes)'");
  stats.input_size = static_cast<std::uint32_t>(size);  // printed as a signed 32-bit value
  expect_line(" - Computing freqs");
  expect_line(" - Intermediate entropy coding");
  if (!is_summary(next_line("the summary line")))
    throw ParseError(reader.number(), "expected the summary line 'CL = ... bits = ... bytes; mncl=..., mxcl=...'");
  stats.summary = std::string(line);
  // the prompt has no line end: a captured run holds the next progress line behind it
  constexpr std::string_view PROMPT = "Press any key";
  constexpr std::string_view DUMP_LINE = " - DEBUG: dump of entropy codes";
  std::string_view prompt = next_line(PROMPT);
  if (!take(prompt, PROMPT)) throw ParseError(reader.number(), "expected " + quoted(PROMPT));
  if (prompt.empty())
    expect_line(DUMP_LINE);
  else if (prompt != DUMP_LINE)
    throw ParseError(reader.number(), "expected " + quoted(DUMP_LINE));
  expect_line(" - DEBUG: decoding verification");

  // ---- the listing: one line per coded position
  const std::uint64_t expected_lines = stats.input_size > 2 ? stats.input_size - 2 : 0;
  stats.slice_count = static_cast<unsigned>(std::min<std::uint64_t>(SLICE_COUNT, expected_lines));
  constexpr std::string_view DONE = " - Done";
  for (std::uint64_t f = 0; f < expected_lines; ++f) {
    if (!reader.next(line) || line == DONE)
      throw ParseError(reader.number() + (line == DONE ? 0 : 1),
                       "the listing stops after " + std::to_string(f) + " of " +
                           std::to_string(expected_lines) + " lines (truncated run?)");
    unsigned length = 0;
    bool flagged = false;
    if (!parse_listing_line(line, length, flagged) || !reader.terminated())
      throw ParseError(reader.number(), "not a listing line 'LL {SYMBOLS} FIGURE'");
    Slice& slice = stats.slices[f * stats.slice_count / expected_lines];
    ++stats.lines_by_length[length];
    ++slice.lines;
    stats.length_sum += length;
    slice.length_sum += length;
    if (flagged) {
      ++stats.flagged_by_length[length];
      ++slice.flagged;
      ++stats.flagged;
    }
  }
  stats.lines = expected_lines;

  // ---- the closing line, and nothing after it
  if (!reader.next(line))
    throw ParseError(reader.number() + 1, "the run ends before ' - Done' (truncated?)");
  if (line != DONE)
    throw ParseError(reader.number(), "expected ' - Done' after " + std::to_string(expected_lines) +
                                          " listing lines for an input of " +
                                          std::to_string(stats.input_size) + " bytes");
  if (!reader.terminated()) throw ParseError(reader.number(), "the run ends inside ' - Done' (truncated?)");
  if (reader.next(line)) throw ParseError(reader.number(), "unexpected text after ' - Done'");
  return stats;
}

// ---- Table

namespace {

// value / divisor rounded half up to `decimals` places, as text; divisor >= 1
std::string fixed(std::uint64_t value, std::uint64_t divisor, unsigned decimals) {
  std::uint64_t scale = 1;
  for (unsigned k = 0; k < decimals; ++k) scale *= 10;
  const std::uint64_t scaled = (2 * value * scale + divisor) / (2 * divisor);
  std::string text = std::to_string(scaled / scale);
  if (decimals != 0) {
    std::string fraction = std::to_string(scaled % scale);
    text += "." + std::string(decimals - fraction.size(), '0') + fraction;
  }
  return text;
}

std::string pad_left(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string pad_right(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string percent(std::uint64_t x, std::uint64_t total) { return fixed(100 * x, total, 1); }

// summary line
// input               768770 bytes
// listing lines       768768
// mean window length  7.23
// flagged lines       1320 (0.2 %)
//
// window      lines    flagged  flagged %
//      1      12345          0        0.0
std::string format_table(const RunStats& stats) {
  std::string out = stats.summary + "\n";
  out += pad_right("input", 20) + std::to_string(stats.input_size) + " bytes\n";
  out += pad_right("listing lines", 20) + std::to_string(stats.lines) + "\n";
  if (stats.lines == 0) {
    out += pad_right("mean window length", 20) + "-\n";
    out += pad_right("flagged lines", 20) + "0\n";
    return out;
  }
  out += pad_right("mean window length", 20) + fixed(stats.length_sum, stats.lines, 2) + "\n";
  out += pad_right("flagged lines", 20) + std::to_string(stats.flagged) + " (" +
         percent(stats.flagged, stats.lines) + " %)\n";
  out += "\nwindow      lines    flagged  flagged %\n";
  for (unsigned length = 1; length <= LENGTH_CAP; ++length) {
    const std::uint64_t lines = stats.lines_by_length[length];
    if (lines == 0) continue;
    out += pad_left(std::to_string(length), 6) + pad_left(std::to_string(lines), 11) +
           pad_left(std::to_string(stats.flagged_by_length[length]), 11) +
           pad_left(percent(stats.flagged_by_length[length], lines), 11) + "\n";
  }
  if (stats.lines_by_length[LENGTH_CAP] != 0)
    out += "(window 255 stands for \"255 or more\": the run stores lengths capped at 255)\n";
  return out;
}

// ---- Picture

namespace {

constexpr double WIDTH = 960, HEIGHT = 800;
constexpr double PLOT_LEFT = 90, PLOT_RIGHT = 860;
constexpr const char* BAR_COLOUR = "#4C78A8";   // blue: lines, mean window length
constexpr const char* FLAG_COLOUR = "#D6604D";  // orange-red: flagged share
constexpr const char* GRID_COLOUR = "#DDDDDD";
constexpr const char* TEXT_COLOUR = "#222222";

std::string number(double value, int decimals = 1) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// 1,234,567
std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value), out;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k != 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

// The smallest round number >= value (value > 0): 1, 1.5, 2, 2.5, 3, 4, 5, 6 or 8 times a
// power of ten, each of which splits into five ticks that read well.
double nice_ceiling(double value) {
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (double step : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0})
    if (step * power >= value * (1 - 1e-12)) return step * power;
  return 10 * power;
}

int decimals_for(double step) {
  int decimals = 0;
  while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-9)
    ++decimals;
  return decimals;
}

struct Plot {
  double top, bottom;
  double y(double fraction) const { return bottom - fraction * (bottom - top); }
};

void text(std::string& svg, double x, double y, const std::string& content, const char* anchor = "start",
          int size = 14, const char* extra = "") {
  svg += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" font-size=\"" + std::to_string(size) +
         "\" text-anchor=\"" + anchor + "\"" + extra + ">" + escaped(content) + "</text>\n";
}

void line(std::string& svg, double x1, double y1, double x2, double y2, const char* colour, double width = 1) {
  svg += "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) + "\" y2=\"" +
         number(y2) + "\" stroke=\"" + colour + "\" stroke-width=\"" + number(width) + "\"/>\n";
}

void polyline(std::string& svg, const std::vector<std::pair<double, double>>& points, const char* colour,
              double width) {
  if (points.empty()) return;
  svg += "<polyline fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"" + number(width) +
         "\" stroke-linejoin=\"round\" points=\"";
  for (const auto& [x, y] : points) svg += number(x) + "," + number(y) + " ";
  svg += "\"/>\n";
}

// Right-hand axis of shares in percent, 0 .. top, with its ticks.
void share_axis(std::string& svg, const Plot& plot, double top) {
  const double step = top / 5;
  const int decimals = decimals_for(step);
  line(svg, PLOT_RIGHT, plot.top, PLOT_RIGHT, plot.bottom, FLAG_COLOUR);
  for (int k = 0; k <= 5; ++k) {
    const double y = plot.y(k / 5.0);
    line(svg, PLOT_RIGHT, y, PLOT_RIGHT + 5, y, FLAG_COLOUR);
    text(svg, PLOT_RIGHT + 8, y + 5, number(step * k, decimals), "start", 13, " fill=\"#A03020\"");
  }
  const double middle = (plot.top + plot.bottom) / 2;
  text(svg, PLOT_RIGHT + 62, middle, "flagged share (%)", "middle", 14,
       (" fill=\"#A03020\" transform=\"rotate(90 " + number(PLOT_RIGHT + 62) + " " + number(middle) + ")\"").c_str());
}

void left_label(std::string& svg, const Plot& plot, const std::string& label) {
  const double middle = (plot.top + plot.bottom) / 2;
  text(svg, 28, middle, label, "middle", 14, (" transform=\"rotate(-90 28 " + number(middle) + ")\"").c_str());
}

void legend(std::string& svg, double x, double y, const char* first, const char* second, bool first_is_bar) {
  if (first_is_bar)
    svg += "<rect x=\"" + number(x) + "\" y=\"" + number(y - 10) + "\" width=\"14\" height=\"10\" fill=\"" +
           BAR_COLOUR + "\"/>\n";
  else
    line(svg, x, y - 5, x + 14, y - 5, BAR_COLOUR, 2.5);
  text(svg, x + 20, y, first, "start", 13);
  const double next = x + 20 + 8.0 * static_cast<double>(std::strlen(first)) + 24;  // about 8 px a letter
  line(svg, next, y - 5, next + 14, y - 5, FLAG_COLOUR, 2);
  text(svg, next + 20, y, second, "start", 13);
}

// (a) lines per window length as bars on a log scale, flagged share per length on top
void length_chart(std::string& svg, const RunStats& stats, const Plot& plot) {
  unsigned longest = 1;
  std::uint64_t most = 1;
  double top_share = 0;
  for (unsigned length = 1; length <= LENGTH_CAP; ++length) {
    const std::uint64_t lines = stats.lines_by_length[length];
    if (lines == 0) continue;
    longest = length;
    most = std::max(most, lines);
    top_share = std::max(top_share, 100.0 * static_cast<double>(stats.flagged_by_length[length]) / static_cast<double>(lines));
  }
  const double share_top = nice_ceiling(std::max(top_share, 1.0));
  const int decades = std::max(1, static_cast<int>(std::ceil(std::log10(static_cast<double>(most)) - 1e-12)));
  // a bar of one line stays visible: the axis starts at 10^-0.3, about 0.5
  auto bar_fraction = [&](std::uint64_t lines) {
    return (std::log10(static_cast<double>(lines)) + 0.3) / (decades + 0.3);
  };
  const double band = (PLOT_RIGHT - PLOT_LEFT) / longest;
  auto centre = [&](unsigned length) { return PLOT_LEFT + (length - 0.5) * band; };

  // grid and left axis: powers of ten
  for (int k = 0; k <= decades; ++k) {
    const double y = plot.y((k + 0.3) / (decades + 0.3));
    line(svg, PLOT_LEFT, y, PLOT_RIGHT, y, GRID_COLOUR);
    // 1, 10, 100, 1k, 10k, 100k, 1M, ...
    static const char* const UNITS[] = {"", "k", "M", "G"};
    const std::string label = std::string("1") + std::string(static_cast<std::size_t>(k % 3), '0') + UNITS[k / 3];
    text(svg, PLOT_LEFT - 8, y + 5, label, "end", 13);
  }
  left_label(svg, plot, "lines (log scale)");

  // bars
  for (unsigned length = 1; length <= longest; ++length) {
    const std::uint64_t lines = stats.lines_by_length[length];
    if (lines == 0) continue;
    const double y = plot.y(bar_fraction(lines));
    const double width = std::max(band * 0.8, 1.0);
    svg += "<rect x=\"" + number(centre(length) - width / 2, 2) + "\" y=\"" + number(y) + "\" width=\"" +
           number(width, 2) + "\" height=\"" + number(plot.bottom - y) + "\" fill=\"" + BAR_COLOUR + "\"/>\n";
  }

  // the capped bar can be a sliver at the right edge: name its count
  if (stats.lines_by_length[LENGTH_CAP] != 0)
    text(svg, centre(LENGTH_CAP) - 6, plot.y(bar_fraction(stats.lines_by_length[LENGTH_CAP])) + 14,
         "255 or more: " + grouped(stats.lines_by_length[LENGTH_CAP]) + " lines", "end", 13);

  // flagged share per length, on the right-hand axis
  std::vector<std::pair<double, double>> points;
  for (unsigned length = 1; length <= longest; ++length) {
    const std::uint64_t lines = stats.lines_by_length[length];
    if (lines == 0) continue;
    const double share = 100.0 * static_cast<double>(stats.flagged_by_length[length]) / static_cast<double>(lines);
    points.emplace_back(centre(length), plot.y(share / share_top));
  }
  polyline(svg, points, FLAG_COLOUR, 2);
  if (points.size() <= 60)
    for (const auto& [x, y] : points)
      svg += "<circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"3\" fill=\"" + FLAG_COLOUR + "\"/>\n";
  share_axis(svg, plot, share_top);

  // bottom axis: window lengths
  line(svg, PLOT_LEFT, plot.bottom, PLOT_RIGHT, plot.bottom, TEXT_COLOUR);
  const unsigned step = std::max(1u, static_cast<unsigned>(nice_ceiling(longest / 12.0)));
  for (unsigned length = 1; length <= longest; ++length) {
    if (length != 1 && length % step != 0 && length != longest) continue;
    if (length != longest && longest - length < step / 2 && length != 1) continue;
    line(svg, centre(length), plot.bottom, centre(length), plot.bottom + 5, TEXT_COLOUR);
    text(svg, centre(length), plot.bottom + 20, std::to_string(length), "middle", 13);
  }
  text(svg, (PLOT_LEFT + PLOT_RIGHT) / 2, plot.bottom + 42,
       longest == LENGTH_CAP ? "window length (255 stands for 255 or more)" : "window length", "middle", 14);
  legend(svg, PLOT_RIGHT - 250, plot.top - 8, "lines", "flagged share", true);
}

// (b) mean window length and flagged share in equal slices of the positions
void position_chart(std::string& svg, const RunStats& stats, const Plot& plot) {
  double top_mean = 1, top_share = 0;
  for (unsigned k = 0; k < stats.slice_count; ++k) {
    const Slice& slice = stats.slices[k];
    if (slice.lines == 0) continue;
    top_mean = std::max(top_mean, static_cast<double>(slice.length_sum) / static_cast<double>(slice.lines));
    top_share = std::max(top_share, 100.0 * static_cast<double>(slice.flagged) / static_cast<double>(slice.lines));
  }
  const double mean_top = nice_ceiling(top_mean);
  const double share_top = nice_ceiling(std::max(top_share, 1.0));
  const double span = static_cast<double>(stats.lines);
  auto x_of = [&](double position) { return PLOT_LEFT + position / span * (PLOT_RIGHT - PLOT_LEFT); };

  const double mean_step = mean_top / 5;
  for (int k = 0; k <= 5; ++k) {
    const double y = plot.y(k / 5.0);
    line(svg, PLOT_LEFT, y, PLOT_RIGHT, y, GRID_COLOUR);
    text(svg, PLOT_LEFT - 8, y + 5, number(mean_step * k, decimals_for(mean_step)), "end", 13);
  }
  left_label(svg, plot, "mean window length");

  std::vector<std::pair<double, double>> means, shares;
  for (unsigned k = 0; k < stats.slice_count; ++k) {
    const Slice& slice = stats.slices[k];
    if (slice.lines == 0) continue;
    // slice k holds the positions k * lines / count up to (k + 1) * lines / count
    const double middle = (static_cast<double>(k) + 0.5) * span / stats.slice_count;
    const double mean = static_cast<double>(slice.length_sum) / static_cast<double>(slice.lines);
    const double share = 100.0 * static_cast<double>(slice.flagged) / static_cast<double>(slice.lines);
    means.emplace_back(x_of(middle), plot.y(mean / mean_top));
    shares.emplace_back(x_of(middle), plot.y(share / share_top));
  }
  polyline(svg, shares, FLAG_COLOUR, 1.5);
  polyline(svg, means, BAR_COLOUR, 2.5);
  share_axis(svg, plot, share_top);

  line(svg, PLOT_LEFT, plot.bottom, PLOT_RIGHT, plot.bottom, TEXT_COLOUR);
  const double step = nice_ceiling(span / 6);
  for (double position = 0; position <= span * (1 + 1e-9); position += step) {
    line(svg, x_of(position), plot.bottom, x_of(position), plot.bottom + 5, TEXT_COLOUR);
    text(svg, x_of(position), plot.bottom + 20, grouped(static_cast<std::uint64_t>(position)), "middle", 13);
  }
  text(svg, (PLOT_LEFT + PLOT_RIGHT) / 2, plot.bottom + 42,
       "position in the file (" + std::to_string(stats.slice_count) + " slices of about " +
           grouped((stats.lines + stats.slice_count / 2) / stats.slice_count) + " lines)",
       "middle", 14);
  legend(svg, PLOT_RIGHT - 360, plot.top - 8, "mean window length", "flagged share", false);
}

}  // namespace

std::string render_svg(const RunStats& stats) {
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(WIDTH, 0) + "\" height=\"" +
      number(HEIGHT, 0) + "\" viewBox=\"0 0 " + number(WIDTH, 0) + " " + number(HEIGHT, 0) +
      "\" font-family=\"DejaVu Sans, Arial, Helvetica, sans-serif\" fill=\"" + TEXT_COLOUR + "\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n";
  text(svg, WIDTH / 2, 32, "reachback run on an input of " + grouped(stats.input_size) + " bytes", "middle", 20,
       " font-weight=\"bold\"");
  text(svg, WIDTH / 2, 56, stats.summary, "middle", 15);
  text(svg, WIDTH / 2, 78,
       grouped(stats.lines) + " listing lines, " + grouped(stats.flagged) + " flagged" +
           (stats.lines != 0 ? " (" + percent(stats.flagged, stats.lines) + " %)" : ""),
       "middle", 14);

  const Plot lengths{140, 390};
  const Plot positions{510, 730};
  text(svg, PLOT_LEFT, lengths.top - 26, "(a) Lines per window length, and the share of them flagged", "start", 16,
       " font-weight=\"bold\"");
  text(svg, PLOT_LEFT, positions.top - 26, "(b) Along the file: mean window length and flagged share", "start", 16,
       " font-weight=\"bold\"");
  if (stats.lines == 0) {
    text(svg, WIDTH / 2, (lengths.top + lengths.bottom) / 2, "no coded positions", "middle", 16);
    text(svg, WIDTH / 2, (positions.top + positions.bottom) / 2, "no coded positions", "middle", 16);
  } else {
    length_chart(svg, stats, lengths);
    position_chart(svg, stats, positions);
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace reachback::report

#include "study/study.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "chart/chart.h"
#include "coder/coder.h"
#include "coder/step.h"

namespace reachback::study {

// ---- Reach

namespace {

// Lines a thread takes at a time: enough chunks for every thread to stay busy, and no
// more than a thread's buffer holds. Positions are filled behind a chunk a segment at a
// time, as lines reach back that far: a line reaches back at most cap - 1 positions, but
// most stop long before, and their positions are never worked out.
constexpr std::uint32_t CHUNK_LINES_MIN = 256;
constexpr std::uint32_t CHUNK_LINES_MAX = 8192;
constexpr std::uint32_t CHUNKS_PER_THREAD = 16;
constexpr std::uint32_t SEGMENT = 512;

// The positions one thread steps through: f - cap + 1 .. the end of its chunk.
class Walker {
 public:
  Walker(const std::uint8_t* input_buffer, std::uint32_t cap)
      : input_(input_buffer), cap_(cap), records_(CHUNK_LINES_MAX + cap) {}

  void start(std::uint32_t first, std::uint32_t end) {
    low_ = first >= cap_ - 1 ? first - (cap_ - 1) : 0;  // the lowest position any line reaches
    filled_from_ = first;
    for (std::uint32_t q = first; q < end; ++q) records_[q - low_] = coder::step_record_at(input_, q);
  }
  // Makes position q (>= low) available.
  void reach_back(std::uint32_t q) {
    while (q < filled_from_) {
      const std::uint32_t from = filled_from_ - low_ > SEGMENT ? filled_from_ - SEGMENT : low_;
      for (std::uint32_t p = from; p < filled_from_; ++p) records_[p - low_] = coder::step_record_at(input_, p);
      filled_from_ = from;
    }
  }
  const coder::StepRecord& at(std::uint32_t q) const { return records_[q - low_]; }
  std::uint32_t filled_from() const { return filled_from_; }

 private:
  const std::uint8_t* input_;
  std::uint32_t cap_;
  std::vector<coder::StepRecord> records_;
  std::uint32_t low_ = 0, filled_from_ = 0;
};

// Lines decoded side by side: their steps are independent, so they overlap. Each lane
// takes the next line of the chunk as soon as its own ends.
constexpr unsigned LANES = 4;

// The rare half of a step: the value lies outside the true symbol's interval. It still
// matches when it decodes to the true symbol anyway (0xFFFFFFFF decodes to 255).
// Returns the next value, or NO_MATCH; it takes no address of the lane's state, which
// can so stay in registers.
constexpr std::uint64_t NO_MATCH = std::uint64_t{1} << 32;
[[gnu::noinline]] std::uint64_t step_outside(const std::uint8_t* input_buffer, const coder::StepRecord& record,
                                             std::uint32_t q, std::uint32_t value) {
  if (coder::decode_at(input_buffer, q, value) != input_buffer[q]) return NO_MATCH;
  return coder::reverse_step(value, record.low, record.width);
}

class ChunkDecoder {
 public:
  ChunkDecoder(const std::uint8_t* input_buffer, const std::uint32_t* entropy_codes, std::uint32_t cap,
               std::uint16_t* reach, Walker& walker)
      : input_(input_buffer), codes_(entropy_codes), cap_(cap), reach_(reach), walker_(walker) {}

  void run(std::uint32_t first, std::uint32_t end) {
    walker_.start(first, end);
    next_ = first;
    end_ = end;
    // The lanes' state is arrays indexed only by the unrolled lane number, and no
    // address of it is taken, so that it stays in registers. A lane with no line has
    // left 0.
    std::uint32_t value[LANES] = {}, q[LANES] = {}, left[LANES] = {}, f[LANES] = {};
#pragma GCC unroll 8
    for (unsigned lane = 0; lane < LANES; ++lane) take(value[lane], q[lane], left[lane], f[lane]);
    if (end - first >= LANES) {
      bool lines_left = true;
      while (lines_left) {
#pragma GCC unroll 8
        for (unsigned lane = 0; lane < LANES; ++lane) {
          if (!step(value[lane], q[lane], left[lane], f[lane]) && !take(value[lane], q[lane], left[lane], f[lane])) {
            lines_left = false;
            break;
          }
        }
      }
    }
    // the chunk is out of lines: the lanes finish theirs
#pragma GCC unroll 8
    for (unsigned lane = 0; lane < LANES; ++lane)
      while (left[lane] != 0 && step(value[lane], q[lane], left[lane], f[lane])) {
      }
  }

 private:
  std::uint32_t limit(std::uint32_t f) const { return f + 1 < cap_ ? f + 1 : cap_; }

  // The next line of the chunk into the lane; false (and left 0) when there is none.
  bool take(std::uint32_t& value, std::uint32_t& q, std::uint32_t& left, std::uint32_t& f) {
    if (next_ == end_) {
      left = 0;
      return false;
    }
    f = next_++;
    value = codes_[f];
    q = f;
    left = limit(f);
    return true;
  }

  // One step of a line: decode position q and step back through the true symbol's
  // interval. False once the line is done, with its reach stored (and left 0).
  bool step(std::uint32_t& value, std::uint32_t& q, std::uint32_t& left, std::uint32_t f) {
    if (q < walker_.filled_from()) [[unlikely]] walker_.reach_back(q);
    const coder::StepRecord& record = walker_.at(q);
    bool matched = true;
    value = coder::step_back(value, record, [&](std::uint32_t outside) {
      const std::uint64_t next = step_outside(input_, record, q, outside);
      matched = next != NO_MATCH;
      return static_cast<std::uint32_t>(next);
    });
    if (!matched) {
      reach_[f] = static_cast<std::uint16_t>(limit(f) - left);  // q did not match
      left = 0;
      return false;
    }
    if (--left == 0) {
      // the cap, or position 0 (limit = f + 1 means q is 0 here)
      reach_[f] = static_cast<std::uint16_t>(limit(f));
      return false;
    }
    --q;
    return true;
  }

  const std::uint8_t* input_;
  const std::uint32_t* codes_;
  std::uint32_t cap_;
  std::uint16_t* reach_;
  Walker& walker_;
  std::uint32_t next_ = 0, end_ = 0;
};

}  // namespace

void true_reach(const std::uint8_t* input_buffer, const std::uint32_t* entropy_codes, std::uint32_t coded_count,
                std::uint32_t cap, unsigned threads, std::uint16_t* reach, const Progress& progress) {
  assert(cap >= CAP_MIN && cap <= CAP_MAX && threads >= 1);
  const std::uint32_t wanted = coded_count / (threads * CHUNKS_PER_THREAD);
  const std::uint32_t chunk_lines = std::clamp(wanted, CHUNK_LINES_MIN, CHUNK_LINES_MAX);
  const std::int64_t chunks = (std::int64_t{coded_count} + chunk_lines - 1) / chunk_lines;
  std::atomic<std::uint64_t> done{0};
  (void)threads;
#pragma omp parallel num_threads(static_cast<int>(threads))
  {
    Walker walker(input_buffer, cap);
    ChunkDecoder decoder(input_buffer, entropy_codes, cap, reach, walker);
#pragma omp for schedule(dynamic, 1)
    for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
      const auto first = static_cast<std::uint32_t>(chunk * chunk_lines);
      const std::uint32_t end = coder::block_end(first, coded_count, chunk_lines);
      decoder.run(first, end);
      const std::uint64_t so_far = done += end - first;
#if defined(_OPENMP)
      const bool reporter = omp_get_thread_num() == 0;
#else
      const bool reporter = true;
#endif
      if (reporter && progress.report != nullptr) progress.report(so_far, coded_count, progress.context);
    }
  }
}

// ---- Figures

namespace {

// The smallest r whose cumulative count reaches `rank` (1-based), in a histogram.
template <typename Count>
std::uint32_t value_at_rank(const Count* histogram, std::uint32_t size, std::uint64_t rank) {
  std::uint64_t seen = 0;
  for (std::uint32_t r = 0; r < size; ++r) {
    seen += histogram[r];
    if (seen >= rank) return r;
  }
  return size - 1;
}

// Nearest rank of the p-th percentile among n >= 1 values: ceil(p * n / 100).
std::uint64_t rank_of(unsigned percent, std::uint64_t n) { return (percent * n + 99) / 100; }

}  // namespace

Figures summarise(std::uint64_t bytes, const coder::CodingResult& coded, const std::uint16_t* reach,
                  std::uint32_t cap) {
  const std::uint32_t coded_count = coded.coded_count;
  const std::uint8_t* const window_lengths = coded.window_lengths.get();
  Figures figures;
  figures.bytes = bytes;
  figures.lines = coded_count;
  // the summary line's %i: the low 32 bits, read as signed
  figures.cl_bits = static_cast<std::int32_t>(coded.bits());
  figures.mncl = static_cast<std::int32_t>(coded.mncl);
  figures.mxcl = static_cast<std::int32_t>(coded.mxcl);
  figures.window_sum = coded.window_sum;
  figures.cap = cap;
  if (coded_count == 0) return figures;

  // one histogram of reach per stored window length, zero pages until used
  const std::size_t row = std::size_t{cap} + 1;
  coder::HeapBlock<std::uint32_t> by_length(
      static_cast<std::uint32_t*>(std::calloc((LENGTH_CAP + 1) * row, sizeof(std::uint32_t))));
  std::vector<std::uint64_t> all(row, 0);
  if (!by_length) throw std::bad_alloc();
  for (std::uint32_t f = 0; f < coded_count; ++f) {
    const std::uint32_t r = reach[f];
    const std::uint32_t length = window_lengths[f];  // 1 .. LENGTH_CAP
    const std::uint32_t checked = length - 1;         // the symbols its listing line decodes
    assert(r >= 1 && r <= cap);
    ++all[r];
    ++by_length[length * row + r];
    ++figures.by_length[length].lines;
    figures.reach_sum += r;
    figures.flagged += r < checked ? 1 : 0;
    figures.reaching_window += r >= length ? 1 : 0;
    figures.excess_sum += static_cast<std::int64_t>(r) - static_cast<std::int64_t>(checked);
    figures.capped += r == cap ? 1 : 0;
    figures.max_reach = std::max(figures.max_reach, r);
  }
  const auto size = static_cast<std::uint32_t>(row);
  figures.median_reach = value_at_rank(all.data(), size, rank_of(50, coded_count));
  figures.p99_reach = value_at_rank(all.data(), size, rank_of(99, coded_count));
  for (unsigned length = 1; length <= LENGTH_CAP; ++length) {
    LengthReach& band = figures.by_length[length];
    if (band.lines == 0) continue;
    const std::uint32_t* histogram = by_length.get() + length * row;
    band.p10 = value_at_rank(histogram, size, rank_of(10, band.lines));
    band.median = value_at_rank(histogram, size, rank_of(50, band.lines));
    band.p90 = value_at_rank(histogram, size, rank_of(90, band.lines));
  }
  return figures;
}

std::string mean_text(std::int64_t numerator, std::uint64_t denominator) {
  return denominator == 0 ? "" : chart::ratio(numerator, denominator, 3);
}

// ---- Output

namespace {

struct Column {
  const char* name;   // the TSV header, stable
  const char* title;  // the table's header
  std::string (*value)(const Figures&);
};

std::string integer(std::uint64_t value) { return std::to_string(value); }
std::string share_text(std::uint64_t part, std::uint64_t whole) {
  return mean_text(static_cast<std::int64_t>(100 * part), whole);
}

const Column COLUMNS[] = {
    {"file", "file", [](const Figures& f) { return f.file; }},
    {"bytes", "bytes", [](const Figures& f) { return integer(f.bytes); }},
    {"lines", "lines", [](const Figures& f) { return integer(f.lines); }},
    {"cl_bits", "CL bits", [](const Figures& f) { return std::to_string(f.cl_bits); }},
    {"mncl", "mncl", [](const Figures& f) { return std::to_string(f.mncl); }},
    {"mxcl", "mxcl", [](const Figures& f) { return std::to_string(f.mxcl); }},
    {"mean_window", "mean window", [](const Figures& f) { return mean_text(static_cast<std::int64_t>(f.window_sum), f.lines); }},
    {"flagged", "flagged", [](const Figures& f) { return integer(f.flagged); }},
    {"mean_reach", "mean reach", [](const Figures& f) { return mean_text(static_cast<std::int64_t>(f.reach_sum), f.lines); }},
    {"median_reach", "median", [](const Figures& f) { return f.lines != 0 ? integer(f.median_reach) : ""; }},
    {"p99_reach", "p99", [](const Figures& f) { return f.lines != 0 ? integer(f.p99_reach) : ""; }},
    {"max_reach", "max", [](const Figures& f) { return f.lines != 0 ? integer(f.max_reach) : ""; }},
    {"capped", "capped", [](const Figures& f) { return integer(f.capped); }},
    {"reaching_window", "reaching window", [](const Figures& f) { return integer(f.reaching_window); }},
    {"reaching_pct", "reaching %", [](const Figures& f) { return share_text(f.reaching_window, f.lines); }},
    {"mean_excess", "mean excess", [](const Figures& f) { return mean_text(f.excess_sum, f.lines); }},
    {"cap", "cap", [](const Figures& f) { return integer(f.cap); }},
};

}  // namespace

std::string tsv(const std::vector<Figures>& rows) {
  std::string out;
  for (std::size_t k = 0; k < std::size(COLUMNS); ++k) {
    if (k != 0) out += '\t';
    out += COLUMNS[k].name;
  }
  out += '\n';
  for (const Figures& figures : rows) {
    for (std::size_t k = 0; k < std::size(COLUMNS); ++k) {
      if (k != 0) out += '\t';
      out += COLUMNS[k].value(figures);
    }
    out += '\n';
  }
  return out;
}

std::string table(const std::vector<Figures>& rows) {
  std::vector<std::vector<std::string>> cells(rows.size() + 1);
  std::vector<std::size_t> widths(std::size(COLUMNS), 0);
  for (std::size_t k = 0; k < std::size(COLUMNS); ++k) {
    cells[0].push_back(COLUMNS[k].title);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::string value = COLUMNS[k].value(rows[r]);
      cells[r + 1].push_back(value.empty() ? "-" : value);
    }
    for (const auto& line : cells) widths[k] = std::max(widths[k], line[k].size());
  }
  std::string out;
  for (const auto& line : cells) {
    for (std::size_t k = 0; k < line.size(); ++k) {
      const std::size_t pad = widths[k] - line[k].size();
      if (k == 0) {
        out += line[k];  // names to the left, numbers to the right
        out.append(pad, ' ');
      } else {
        out.append(2 + pad, ' ');
        out += line[k];
      }
    }
    out += '\n';
  }
  return out;
}

// ---- Picture

namespace {

constexpr double WIDTH = 960;
constexpr double PLOT_LEFT = 90, PLOT_RIGHT = 900;
constexpr double PANEL_HEIGHT = 300;  // one chart (a), with its titles and axis
constexpr std::size_t PANELS_MAX = 4;

// "file name" shortened for a label
std::string short_name(const std::string& path, std::size_t room) {
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > room) {
    name.resize(room - 3);
    name += "...";
  }
  return name;
}

// (a) reach per window length: the median with a band from the 10th to the 90th
// percentile, and the line r = L - 1 below which a line is flagged
void reach_chart(chart::Svg& svg, const Figures& figures, const chart::Frame& frame) {
  unsigned longest = 1;
  double top = 1;
  for (unsigned length = 1; length <= LENGTH_CAP; ++length) {
    if (figures.by_length[length].lines == 0) continue;
    longest = length;
    top = std::max(top, static_cast<double>(figures.by_length[length].p90));
  }
  top = std::max(top, static_cast<double>(longest - 1));
  const chart::Ticks reach_ticks = chart::ticks(0, top, 5, true);
  const double reach_top = reach_ticks.values.back();
  const double band = (frame.right - frame.left) / longest;
  auto x_of = [&](double length) { return frame.left + (length - 0.5) * band; };
  auto y_of = [&](double reach) { return frame.y(reach / reach_top); };

  svg.left_axis(frame, reach_ticks, reach_top, "true reach (symbols)");
  // the band is drawn in runs of lengths that occur
  chart::Points upper, lower, median;
  auto draw_band = [&] {
    if (upper.empty()) return;
    chart::Points outline = upper;
    outline.insert(outline.end(), lower.rbegin(), lower.rend());
    svg.polygon(outline, chart::LIGHT_BLUE, 0.6);
    upper.clear();
    lower.clear();
  };
  for (unsigned length = 1; length <= longest; ++length) {
    const LengthReach& reach = figures.by_length[length];
    if (reach.lines == 0) {
      draw_band();
      continue;
    }
    // a band of one length is drawn a bar wide
    upper.emplace_back(x_of(length) - band * 0.3, y_of(reach.p90));
    upper.emplace_back(x_of(length) + band * 0.3, y_of(reach.p90));
    lower.emplace_back(x_of(length) - band * 0.3, y_of(reach.p10));
    lower.emplace_back(x_of(length) + band * 0.3, y_of(reach.p10));
    median.emplace_back(x_of(length), y_of(reach.median));
  }
  draw_band();
  // the flag threshold: a line whose state reaches less than L - 1 symbols is flagged
  svg.line(x_of(1), y_of(0), x_of(longest), y_of(longest - 1), chart::RED, 1.5, "stroke-dasharray=\"6 4\"");
  svg.polyline(median, chart::BLUE, 2.5);
  if (median.size() <= chart::MARKERS_MAX)
    for (const auto& [x, y] : median) svg.circle(x, y, 3, chart::BLUE);
  svg.bottom_axis(
      frame, chart::ticks(1, longest, 12, true), [](double value) { return chart::number(value, 0); },
      [&](double value) { return x_of(value); },
      longest == LENGTH_CAP ? "window length L (255 stands for 255 or more)" : "window length L");
  const std::initializer_list<chart::LegendEntry> legend = {
      {chart::Key::Bar, chart::LIGHT_BLUE, "10th to 90th percentile"},
      {chart::Key::Line, chart::BLUE, "median"},
      {chart::Key::DashedLine, chart::RED, "r = L - 1 (flagged below)"}};
  svg.legend(frame.right - chart::Svg::legend_width(legend), frame.top - 8, legend);
}

// (b) mean window length beside mean true reach, one group per file
void means_chart(chart::Svg& svg, const std::vector<const Figures*>& files, const chart::Frame& frame) {
  double top = 1, bottom = 1e300;
  for (const Figures* figures : files) {
    const double window = static_cast<double>(figures->window_sum) / static_cast<double>(figures->lines);
    const double reach = static_cast<double>(figures->reach_sum) / static_cast<double>(figures->lines);
    top = std::max({top, window, reach});
    bottom = std::min({bottom, window, reach});
  }
  // very different files share the chart on a log scale
  const bool log_scale = top / bottom > 50;
  const chart::Ticks linear_ticks = chart::ticks(0, top, 5, false);
  const double linear_top = linear_ticks.values.back();
  const chart::LogScale scale = chart::log_scale_for(top);
  auto fraction = [&](double value) { return log_scale ? scale.fraction(value) : value / linear_top; };
  if (log_scale) {
    svg.log_axis(frame, scale, "symbols (log scale)");
  } else {
    svg.left_axis(frame, linear_ticks, linear_top, "symbols");
  }
  svg.line(frame.left, frame.bottom, frame.right, frame.bottom, chart::INK);
  const double group = (frame.right - frame.left) / static_cast<double>(files.size());
  const double bar = std::min(40.0, group * 0.35);
  for (std::size_t k = 0; k < files.size(); ++k) {
    const Figures& figures = *files[k];
    const double centre = frame.left + (static_cast<double>(k) + 0.5) * group;
    const std::string window = mean_text(static_cast<std::int64_t>(figures.window_sum), figures.lines);
    const std::string reach = mean_text(static_cast<std::int64_t>(figures.reach_sum), figures.lines);
    const double window_y = frame.y(fraction(std::stod(window)));
    const double reach_y = frame.y(fraction(std::stod(reach)));
    svg.rect(centre - bar - 2, window_y, bar, frame.bottom - window_y, chart::BLUE);
    svg.rect(centre + 2, reach_y, bar, frame.bottom - reach_y, chart::RED);
    svg.text(centre - bar / 2 - 2, window_y - 5, window, "middle", 11);
    svg.text(centre + bar / 2 + 2, reach_y - 5, reach, "middle", 11);
    svg.text(centre, frame.bottom + 18, short_name(figures.file, static_cast<std::size_t>(group / 7.5)), "middle", 12);
  }
  svg.text((frame.left + frame.right) / 2, frame.bottom + 40, "file", "middle", 14);
  const std::initializer_list<chart::LegendEntry> legend = {{chart::Key::Bar, chart::BLUE, "mean window length"},
                                                             {chart::Key::Bar, chart::RED, "mean true reach"}};
  // beside the title, clear of the bars' labels
  svg.legend(frame.right - chart::Svg::legend_width(legend), frame.top - 26, legend);
}

}  // namespace

std::string render_svg(const std::vector<Figures>& rows) {
  std::vector<const Figures*> coded;
  for (const Figures& figures : rows)
    if (figures.lines != 0) coded.push_back(&figures);
  const std::size_t panels = std::max<std::size_t>(1, std::min(coded.size(), PANELS_MAX));
  const double means_top = 120 + static_cast<double>(panels) * PANEL_HEIGHT + 40;
  const double height = means_top + 300;
  const std::uint32_t cap = rows.empty() ? CAP_DEFAULT : rows.front().cap;
  const std::string title = "How far back each coder state really reaches";
  const std::string subtitle = chart::counted(rows.size(), "file", "files") +
                               "; true reach r(f): symbols decoded backwards from the state of f that equal the "
                               "input, capped at " + std::to_string(cap);
  chart::Svg svg(WIDTH, height, title,
                 subtitle + ". Chart (a): for each window length, the median true reach with a band from the "
                            "10th to the 90th percentile; a line is flagged when its reach is below L - 1. "
                            "Chart (b): mean window length beside mean true reach for each file.");
  svg.text(WIDTH / 2, 32, title, "middle", 20, "font-weight=\"bold\"");
  svg.text(WIDTH / 2, 56, subtitle, "middle", 13);
  svg.text(WIDTH / 2, 76, "The window estimates reach from code lengths; decoding measures it.", "middle", 13,
           "fill=\"#444444\"");

  for (std::size_t k = 0; k < panels; ++k) {
    const double top = 120 + static_cast<double>(k) * PANEL_HEIGHT + 30;
    const chart::Frame frame{PLOT_LEFT, PLOT_RIGHT, top, top + PANEL_HEIGHT - 110};
    const std::string name = k < coded.size() ? short_name(coded[k]->file, 60) : "";
    std::string heading = "(a) True reach per window length";
    if (!name.empty()) heading += ": " + name;
    svg.text(PLOT_LEFT, top - 26, heading, "start", 16, "font-weight=\"bold\"");
    if (k < coded.size())
      reach_chart(svg, *coded[k], frame);
    else
      svg.text(WIDTH / 2, (frame.top + frame.bottom) / 2, "no coded positions", "middle", 16);
  }
  const chart::Frame means{PLOT_LEFT, PLOT_RIGHT, means_top + 30, means_top + 230};
  svg.text(PLOT_LEFT, means.top - 26, "(b) Mean window length and mean true reach, per file", "start", 16,
           "font-weight=\"bold\"");
  if (coded.empty())
    svg.text(WIDTH / 2, (means.top + means.bottom) / 2, "no coded positions", "middle", 16);
  else
    means_chart(svg, coded, means);
  return svg.finish();
}

}  // namespace reachback::study

// The study's picture fed row by row, drawn by today's render_svg, which is compiled here
// in a namespace of its own over the rows it was written for. This file goes once the
// picture takes the rows of rows.h.
#include "study/picture_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chart/chart.h"
#include "study/figures.h"
#include "study/tables.h"

namespace legacy_picture::reachback {
namespace chart = ::reachback::chart;
namespace study {
using ::reachback::study::CAP_DEFAULT;
using ::reachback::study::LENGTH_CAP;
// the rows as render_svg reads them: the per-file table's cells in their old order
struct FileRow {
  std::vector<std::string> cells;  // 0 file, 6 mean_window, 8 mean_reach, 16 cap
  std::string file() const { return cells[0]; }
  std::uint64_t lines = 0;
  bool coded = false;
  double mean_window = 0, mean_reach = 0;
};
struct LengthRow {
  std::vector<std::string> cells;
  std::string file;
  unsigned window_length = 0;
  std::uint64_t lines = 0;
  double mean_reach = 0;
  std::uint32_t p10 = 0, median = 0, p90 = 0;
};
}  // namespace study
}  // namespace legacy_picture::reachback

namespace legacy_picture {
#include "study/picture.cpp"  // NOLINT: the picture as it stands, until it takes rows
}  // namespace legacy_picture

namespace reachback::study {

namespace old = legacy_picture::reachback::study;

struct Picture::Gathered {
  PictureOptions options;
  bool have_pair = false;
  Pair pair;  // the first pair: today's picture draws one
  std::vector<old::FileRow> files;
  std::vector<std::string> shown;  // the files of panel (a)
  // the pooled reach of each window length over the other files: lines and the sum of
  // mean * lines, in row order
  std::map<unsigned, std::pair<std::uint64_t, double>> pooled;
  std::vector<old::LengthRow> bands;  // the rows of the files shown

  bool drawn(unsigned order, unsigned state_bits) {
    if (!have_pair) {
      have_pair = true;
      pair = Pair{order, state_bits};
    }
    return pair == Pair{order, state_bits};
  }
};

Picture::Picture(PictureOptions options) : gathered_(std::make_unique<Gathered>()) {
  gathered_->options = std::move(options);
  gathered_->shown = gathered_->options.highlight;
}

Picture::~Picture() = default;

void Picture::add(const FileRow& row) {
  Gathered& g = *gathered_;
  if (!g.drawn(row.order, row.state_bits)) return;
  old::FileRow old_row;
  auto cell = [&](std::string_view name) { return row.cells[static_cast<std::size_t>(
                                               std::find(FILE_COLUMNS.begin(), FILE_COLUMNS.end(), name) -
                                               FILE_COLUMNS.begin())]; };
  old_row.cells.assign(17, "");
  old_row.cells[0] = row.file;
  old_row.cells[6] = cell("mean_window");
  old_row.cells[8] = cell("mean_reach");
  old_row.cells[16] = cell("cap");
  old_row.lines = row.lines.value_or(0);
  old_row.coded = row.coded();
  old_row.mean_window = row.mean_window.value_or(0);
  old_row.mean_reach = row.mean_reach.value_or(0);
  if (g.options.highlight.empty() && old_row.coded && g.shown.size() < old::HIGHLIGHT_MAX) g.shown.push_back(row.file);
  g.files.push_back(std::move(old_row));
}

void Picture::add(const LengthRow& row) {
  Gathered& g = *gathered_;
  if (!g.drawn(row.order, row.state_bits)) return;
  if (std::find(g.shown.begin(), g.shown.end(), row.file) != g.shown.end()) {
    g.bands.push_back({{}, row.file, row.window_length, row.lines, row.mean_reach, row.p10, row.median, row.p90});
    return;
  }
  auto& [lines, sum] = g.pooled[row.window_length];
  lines += row.lines;
  sum += row.mean_reach * static_cast<double>(row.lines);
}

void Picture::add(const HistogramRow&) {}  // today's picture draws no histogram

std::string Picture::render() {
  Gathered& g = *gathered_;
  std::vector<old::LengthRow> lengths;
  // one row a length standing for the files not shown, under a name no file has
  for (const auto& [length, pooled] : g.pooled)
    lengths.push_back({{}, std::string(1, '\0'), length, pooled.first,
                       pooled.second / static_cast<double>(pooled.first), 0, 0, 0});
  lengths.insert(lengths.end(), g.bands.begin(), g.bands.end());
  return old::render_svg(g.files, lengths, g.options.highlight);
}

}  // namespace reachback::study

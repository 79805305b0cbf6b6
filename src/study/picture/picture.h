// Study picture: the SVG drawn from the study's tables, and from nothing else. This
// header is the picture's interface; the room includes only the tables' rows below it
// (and the chart).
//
// Read me first:
//  - The picture takes the rows of the tables one by one and keeps only what it draws:
//    per file a name and a few numbers, per window length a few sums, and the pooled
//    histogram of reaches. Memory grows with the picture, never with the tables.
//  - The rows of each table come in that table's order; rows of different tables may come
//    interleaved (the study, file by file) or table after table (--draw). The SVG is the
//    same bytes either way, and for the tables of shards concatenated in order: every sum
//    is exact (integers), and each sum adds its rows in the order of its own table.
//  - Every value drawn is one that a table holds, or is computed from such values alone.
//  - Panels (a) and (b) draw one pair (order, state bits): order 2 at 32 bits when the
//    tables hold it (the run's own configuration), else the least pair, by order then
//    state bits. With more than one pair, panels (c), (d) and (e) draw them all.
//
// The room's files:
//   picture.*          this interface: the rows taken in, the document laid out
//   parts.h            inside: what the picture keeps of the rows, the panels, their
//                      numbers and axes
//   reach_panel.cpp    (a) the true reach per window length, pooled, the files highlighted
//   means_panel.cpp    (b) each file's mean window length against its mean true reach
//   sweep_panels.cpp   (c), (d) and (e) of a sweep: mean reach in bits, flagged share and
//                      code length per coded symbol by width
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "study/tables/rows.h"

namespace reachback::study {

inline constexpr std::size_t HIGHLIGHT_MAX = 4;

struct PictureOptions {
  // Files that panel (a) draws on their own (up to HIGHLIGHT_MAX), by their names as
  // given; with none, the first files of the per-length table.
  std::vector<std::string> highlight;
};

namespace picture {
struct Tables;
}

// ---- Picture

class Picture {
 public:
  explicit Picture(PictureOptions options);
  Picture(Picture&&) noexcept;
  Picture& operator=(Picture&&) noexcept;
  ~Picture();

  void add(const FileRow& row);       // every row of the per-file table, studied or not
  void add(const LengthRow& row);     // every row of the per-length table
  void add(const HistogramRow& row);  // every row of the histograms, if any (the one in bits adds nothing)

  // The names given to highlight that no per-file row had, in the order given.
  std::vector<std::string> missing_highlights() const;

  // The SVG document.
  std::string render() const;

 private:
  std::unique_ptr<picture::Tables> tables_;
};

}  // namespace reachback::study

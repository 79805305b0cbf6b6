// Run report: reads the saved standard output of one reachback run and sums it up, as a
// table of window lengths and flags and as an SVG picture with two charts.
//
// Read me first:
//  - The input is the run's standard output exactly as it was saved: the progress lines,
//    the summary line, "Press any key" (with no line end, so the next progress line
//    follows it on the same line), one listing line per coded position and " - Done".
//  - The run is read as a stream, one line at a time, through the file layer's line
//    reader; the statistics are fixed-size tables, so memory does not grow with the
//    listing. The progress lines and the summary are console.h's, the listing's lines
//    listing.h's: the texts the run itself prints.
//  - A listing line is "LL {SYMBOLS} FIGURE[ !!!]" with exactly LL - 1 raw symbol bytes,
//    any of which may be a brace, a blank or a '!'; it is parsed by length, not by search.
//    LL is capped at 255 by the run, so 255 stands for "255 or more".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "chart/chart.h"
#include "files/files.h"
#include "verify/listing.h"

namespace reachback::report {

inline constexpr unsigned LENGTH_CAP = listing::LENGTH_MAX;
inline constexpr unsigned SLICE_COUNT = 200;  // slices of the positions for chart (b)

// Where the picture's two charts stand.
inline constexpr chart::Frame LENGTH_FRAME{90, 860, 160, 400};
inline constexpr chart::Frame POSITION_FRAME{90, 860, 540, 750};

// Sums of window lengths here are of the lengths as the listing prints them, capped at
// LENGTH_CAP.
struct Slice {
  std::uint64_t lines = 0;
  std::uint64_t flagged = 0;
  std::uint64_t capped_window_sum = 0;
};

struct RunStats {
  std::uint64_t input_size = 0;  // from the first progress line
  std::string summary;           // "CL = ... bits = ... bytes; mncl=..., mxcl=..."
  std::uint64_t lines = 0;
  std::uint64_t flagged = 0;
  std::uint64_t capped_window_sum = 0;
  std::uint64_t lines_by_length[LENGTH_CAP + 1] = {};
  std::uint64_t flagged_by_length[LENGTH_CAP + 1] = {};
  unsigned slice_count = 0;      // min(SLICE_COUNT, lines); equal shares of the positions
  Slice slices[SLICE_COUNT];
};

// Lines of more bytes than this (line end not counted) are refused: far longer than any
// line of a run. The run is read a chunk at a time.
inline constexpr std::size_t RUN_LINE_MAX = (1u << 16) - 1;
inline constexpr std::size_t RUN_CHUNK = 1u << 20;
static_assert(RUN_LINE_MAX >= listing::LINE_BYTES_MAX);

// Reads a whole saved run from `input`. Throws files::ParseError, naming the line where
// it broke, for input that is not a complete reachback run; false, with why, where the
// input cannot be read.
bool read_run(files::Input& input, RunStats& stats, files::Reason& why);

// The table, plain text with aligned columns.
std::string format_table(const RunStats& stats);

// The picture: one self-contained SVG document with both charts.
std::string render_svg(const RunStats& stats);

}  // namespace reachback::report

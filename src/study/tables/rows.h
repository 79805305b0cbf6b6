// Study rows: one row of each of the study's tables, as its texts and as the numbers
// read back from those texts. A row made from figures and a row read from a saved table
// are the same row, so that whatever draws rows draws saved tables byte for byte as it
// drew the study's own.
//
// Read me first:
//  - Every table has the columns `file`, `state_bits` and `order` first; a file is studied
//    once for each pair (order, state bits), and rows come ordered by file, then order,
//    then state bits.
//  - A value that does not exist (the mean of a file that codes nothing, every figure of a
//    file that could not be studied) is "NA" in the text and absent (std::nullopt) here.
//  - Means, percentiles in bits and shares are written with three decimals, exact halves
//    rounded up; here they are the doubles of those texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace reachback::study {

// The per-file table (columns.h's FILE_COLUMNS): its cells, and the numbers of the columns
// that something draws or checks against.
struct FileRow {
  std::vector<std::string> cells;  // as written, unescaped, in the order of the columns
  std::string file;
  unsigned state_bits = 32, order = 2;
  std::uint32_t cap = 0;
  std::string status;  // "ok", or why the file could not be studied
  // the rest is absent on a row whose status is not "ok"
  std::optional<std::uint64_t> bytes, lines, flagged;
  std::optional<std::int64_t> cl_bits, mncl, mxcl;
  std::optional<std::uint32_t> median_reach, p99_reach, max_reach;  // absent too where lines is 0
  std::optional<double> mean_window, mean_reach, mean_reach_bits, median_reach_bits, p10_reach_bits, reaching_pct,
      mean_excess;  // absent too where lines is 0

  bool ok() const { return status == "ok"; }
  bool coded() const { return ok() && lines.value_or(0) != 0; }
};

// The per-length table (--lengths, LENGTH_COLUMNS): one row per file, pair and stored
// window length that occurs (lines >= 1).
struct LengthRow {
  std::vector<std::string> cells;
  std::string file;
  unsigned state_bits = 32, order = 2;
  unsigned window_length = 0;  // 1 .. 255, 255 standing for 255 or more
  std::uint64_t lines = 0, flagged = 0;
  double mean_reach = 0, mean_reach_bits = 0;
  std::uint32_t p10 = 0, median = 0, p90 = 0, max = 0;
};

// The histograms: --histogram and --histogram-bits (HISTOGRAM_COLUMNS,
// HISTOGRAM_BITS_COLUMNS), where reach_bits is the reach's cost in whole bits, rounded
// down. One row per file, pair, stored window length and value that occurs; summing
// `lines` over files gives the corpus's exact distribution.
// A row of a pooled histogram (columns.h) is one of these too, with no file.
struct HistogramRow {
  std::vector<std::string> cells;
  std::string file;  // empty in a pooled histogram
  bool pooled = false;
  unsigned state_bits = 32, order = 2;
  bool in_bits = false;  // a row of --histogram-bits: `value` is whole bits, not symbols
  unsigned window_length = 0;
  std::uint32_t value = 0;  // the reach, or the whole bits
  std::uint64_t lines = 0;
};

// The pooled lengths (--pooled-lengths, POOLED_LENGTH_COLUMNS): one row per pair and
// stored window length that occurs in the corpus, its lines summed over the files.
struct PooledLengthRow {
  std::vector<std::string> cells;
  unsigned state_bits = 32, order = 2;
  unsigned window_length = 0;
  std::uint64_t files = 0, lines = 0, flagged = 0;
  std::uint64_t reach_sum = 0, reach_cost_sum = 0;  // cost units
  std::uint64_t top_lines = 0;  // the most lines that one file has here
  std::string top_file;         // that file, the first such in the order of the list
};

}  // namespace reachback::study

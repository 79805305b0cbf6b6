// The figures of one file and one pair from its lines: sums and histograms, tallied by one
// member or by several and added up, then turned into FileFigures.
//
// Read me first:
//  - A line is (stored window length L, reach r, reach cost c). Everything the tables
//    show of a file is a sum over its lines or a percentile of one of these measures, so
//    the tally keeps only sums and counts: what several members tallied of one file adds
//    up exactly, in any order.
//  - Percentiles are by nearest rank: the smallest value that at least p % of the lines
//    do not exceed (rank ceil(p * n / 100)).
//  - The per-length figures and the two histograms are kept only when asked for.
//  - Every pass over a histogram goes over the part that was used, never over its whole
//    room, so a small file costs little whatever the cap.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "study/engine/figures.h"
#include "study/engine/pages.h"

namespace reachback::study {

// Counts of (window length, value): short values dense, one row per value with a column
// per length (most values are short, and a text's counts then fall on a few pages), the
// long ones in a table of their own.
class LengthHistogram {
 public:
  static constexpr std::uint32_t SHORT = 256;
  static constexpr std::size_t ROW = LENGTH_CAP + 1;

  bool begin();  // false: no memory
  void add(unsigned length, std::uint32_t value, std::uint64_t lines = 1) {
    if (value < SHORT) {
      if (value >= short_top_) grow_short(value);
      short_.get()[std::size_t{value} * ROW + length] += static_cast<std::uint32_t>(lines);
      return;
    }
    add_long(length, value, lines);
  }
  void move_counts_from(LengthHistogram& other);  // other's counts added here, other left empty
  // The counts of the lengths low .. high (those that occur among them), in increasing
  // order of length, then of value.
  void entries(unsigned low, unsigned high, std::vector<HistogramEntry>& out) const;
  void clear();

 private:
  void grow_short(std::uint32_t value);
  void add_long(unsigned length, std::uint32_t value, std::uint64_t lines);

  Pages<std::uint32_t> short_;
  std::uint32_t short_top_ = 0;  // rows 0 .. short_top_ - 1 are zeroed and may hold counts
  std::unordered_map<std::uint64_t, std::uint64_t> long_;  // value << 8 | length -> lines
};

class Tally {
 public:
  struct Wants {
    bool lengths = false, reach_histogram = false, bits_histogram = false;
  };
  // For a file studied with `cap`. False: no memory.
  bool begin(std::uint32_t cap, Wants wants);
  // `count` lines: their stored window lengths, reaches and reach costs.
  void add(const std::uint8_t* window_lengths, const std::uint16_t* reach, const std::uint32_t* reach_cost,
           std::uint32_t count);
  void move_lines_from(Tally& other);  // other's lines added here, other left empty
  // The figures of the lines tallied (figures.lines must be set), and the tally cleared.
  void finish(FileFigures& figures);
  void clear();

 private:
  // The costs of up to costs_listed_max_ lines (sizes().costs_listed_max, at begin()) are
  // kept as a list, whose percentiles a selection finds in time proportional to the
  // lines; beyond, they are counted, below COST_DENSE cost units densely and the rest in
  // a list.
  static constexpr std::uint32_t COST_DENSE = 1u << 16;

  void count_costs();
  void count_cost(std::uint32_t cost);
  void reach_figures(FileFigures& figures) const;
  void cost_figures(FileFigures& figures);
  void length_figures(FileFigures& figures) const;

  std::uint32_t cap_ = 0;
  Wants wants_;
  std::uint64_t lines_ = 0;
  LineSums sums_;
  Pages<std::uint32_t> reach_counts_;  // CAP_MAX + 1 entries, 0 .. reach_used_ - 1 zeroed
  std::uint32_t reach_used_ = 0, max_reach_ = 0;
  std::vector<std::uint32_t> costs_;  // listed, or (counted) those of COST_DENSE and more
  std::size_t costs_listed_max_ = 0;
  bool costs_counted_ = false;
  Pages<std::uint32_t> cost_counts_;  // COST_DENSE entries, 0 .. cost_used_ - 1 zeroed
  std::uint32_t cost_used_ = 0;
  // per stored window length, when asked
  std::uint64_t length_lines_[LENGTH_CAP + 1] = {}, length_flagged_[LENGTH_CAP + 1] = {};
  std::uint64_t length_reach_[LENGTH_CAP + 1] = {}, length_cost_[LENGTH_CAP + 1] = {};
  unsigned length_low_ = LENGTH_CAP + 1, length_high_ = 0;
  LengthHistogram by_reach_, by_bits_;
};

}  // namespace reachback::study

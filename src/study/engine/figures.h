// Study figures: what the study measures of one file, for one configuration of the coder,
// as numbers. The tables turn them into text; nothing here formats or writes anything.
//
// Read me first:
//  - A configuration is a pair: the model's order K (the context of position i is the K
//    bytes that follow it) and the state's width W in bits, 9 to 64. The run is K = 2,
//    W = 32; a study of one pair at those values gives exactly the run's figures. A state
//    of 32 bits or more codes on the run's 32-bit model; a narrower one on a model of as
//    many bits as it has (study/engine/file_model.h).
//  - The true reach r(f) of coded position f is the largest r <= min(cap, f + 1) such
//    that decoding backwards from the state of f (each step through the TRUE symbol's
//    interval) yields the input's own bytes at f, f - 1, ..., f - r + 1. Its cost is the
//    summed code length of those r symbols, in cost units (1/256 bit).
//  - The window's estimate L is what the run's listing checks: a line is flagged exactly
//    when r(f) < min(L, 255) - 1, so the cap must be at least 254.
//  - Sums are exact integers; means, percentiles and shares are made from them by the
//    tables, never here. The sums over a file's lines are one struct, LineSums, which
//    the tally adds up and the tables' columns read (tables/columns.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coder/coder.h"

namespace reachback::study {

inline constexpr std::uint32_t CAP_DEFAULT = coder::WINDOW_LIMIT;  // no window of 32 bits is longer
inline constexpr std::uint32_t CAP_MIN = coder::LINE_SYMBOLS_MAX;  // the longest line the listing checks
inline constexpr std::uint32_t CAP_MAX = 65535;                    // what a reach entry of 16 bits holds
inline constexpr unsigned LENGTH_CAP = coder::WINDOW_LENGTH_CAP;   // window lengths are stored capped here

// ---- Configurations

inline constexpr unsigned ORDER_MAX = 3;
// A state narrower than 32 bits codes on a model of as many bits, whose top value 2^W - 1
// lies in no interval: each of the 256 symbols a context can hold needs a value of its
// own below it, which 8 bits (255 values) cannot give. From 9 bits, M - n >= 255. A test
// may ask for narrower states still, down to STATE_BITS_LEAST, of a file whose contexts
// each hold at most 2^W - 1 distinct symbols: small inputs then reach contexts of more
// positions than the scale has values.
inline constexpr unsigned STATE_BITS_MIN = 9;
inline constexpr unsigned STATE_BITS_LEAST = 1;
inline constexpr unsigned STATE_BITS_MAX = 64;

struct Pair {
  unsigned order = 2;
  unsigned state_bits = 32;
  bool operator==(const Pair&) const = default;
};

// Nearest rank of the p-th percentile among n >= 1 values, the rank of the smallest value
// that at least p % of them do not exceed: ceil(p * n / 100). In 128 bits, as p * n passes
// 64 bits for the lines of a corpus (which the picture pools).
inline std::uint64_t rank_of(unsigned percent, std::uint64_t n) {
  __extension__ using Wide = unsigned __int128;
  return static_cast<std::uint64_t>((static_cast<Wide>(percent) * n + 99) / 100);
}

// ---- One file, one pair

// How far the states of one stored window length reach.
struct LengthFigures {
  std::uint32_t window_length = 0;  // 1 .. 255, 255 standing for 255 or more
  std::uint64_t lines = 0;
  std::uint64_t flagged = 0;
  std::uint64_t reach_sum = 0;
  std::uint64_t reach_cost_sum = 0;  // cost units
  std::uint32_t p10 = 0, median = 0, p90 = 0, max = 0;
};

// One row of a histogram: the lines of one stored window length whose measure (the reach,
// or the reach's cost in whole bits, rounded down) has one value.
struct HistogramEntry {
  std::uint32_t window_length = 0;
  std::uint32_t value = 0;
  std::uint64_t lines = 0;
};

// The sums over the lines of one file and one pair: exact integers, which add up in any
// order, so that the parts of a file that several members tallied give the file's. A new
// sum is a member here, its line in operator+=, and its value per line in the tally.
struct LineSums {
  std::uint64_t flagged = 0;          // r(f) < min(L, 255) - 1: the run's " !!!" lines
  std::uint64_t reach_sum = 0;
  std::uint64_t reach_cost_sum = 0;   // cost units
  std::uint64_t capped = 0;           // r(f) = cap
  std::uint64_t reaching_window = 0;  // r(f) >= min(L, 255): the state covers its whole window
  std::int64_t excess_sum = 0;        // of r(f) - (min(L, 255) - 1), what it reaches beyond its line

  LineSums& operator+=(const LineSums& other) {
    flagged += other.flagged;
    reach_sum += other.reach_sum;
    reach_cost_sum += other.reach_cost_sum;
    capped += other.capped;
    reaching_window += other.reaching_window;
    excess_sum += other.excess_sum;
    return *this;
  }
  bool operator==(const LineSums&) const = default;
};

struct FileFigures {
  Pair pair;
  std::uint32_t cap = CAP_DEFAULT;
  // Empty when the file was studied; else why not, with the exit status it stands for.
  std::string failure;
  int failure_status = 0;

  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;  // coded positions: bytes - order, or 0
  // the run's own figures, as its summary line prints them (signed 32-bit)
  std::int32_t cl_bits = 0, mncl = -1, mxcl = 0;
  std::uint64_t window_sum = 0;  // of the uncapped window lengths
  LineSums sums;
  std::uint32_t median_reach = 0, p99_reach = 0, max_reach = 0;
  std::uint64_t median_reach_cost = 0, p10_reach_cost = 0;  // cost units

  // Made only when the program asks for them (Request), each in increasing order.
  std::vector<LengthFigures> by_length;
  std::vector<HistogramEntry> reach_histogram;  // value: the reach
  std::vector<HistogramEntry> bits_histogram;   // value: floor(reach cost / 256)

  bool studied() const { return failure.empty(); }
};

}  // namespace reachback::study

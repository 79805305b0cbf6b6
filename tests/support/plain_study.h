// A plain, obviously right version of the study over the state's width W (9 .. 64 bits)
// and the model's order K (0 .. 3), written straight from the definitions: one map of
// contexts, each decoded symbol tested against the row's cells in place of the 8-step
// search, the plain 128-bit division at every step back, sorted copies for the
// percentiles. The fast study is tested against it.
//
// Read me first:
//  - Order K: position i is predicted from input[i + 1] .. input[i + K]; positions
//    0 .. size - K - 1 are coded, the last K bytes are context only. Order 0 has one
//    context for the whole input; order 2 is the run's model.
//  - The model's cells lie on a scale of B = min(W, 32) bits, M = 2^B - 1 at the top: the
//    run's 32-bit cells for W >= 32, cells of W bits for a narrower state. A context of
//    T positions has cell s = floor(M * C(s) / T) while T <= M; beyond, one value is set
//    aside for each symbol that occurs: cell s = S(s) + floor((M - n) * C(s) / T).
//  - A width w on the scale costs cost_table[(w * 2^(32-B)) >> 16]; a context's worst
//    cost is that of floor(M / T) (T <= M) or of 1 (T > M).
//  - A W-bit state starts at 2^W - 1 and steps as
//    state' = low * 2^(W-B) + floor(state * width / 2^B): at W >= 32 the state holds
//    W - 32 more bits below the model's bounds; below 32 it is on their scale.
//  - The window's limit is 256 * W cost units (W = 32: the run's 8192).
//  - The true reach r(f) and its cost are as the study's header defines them; reach_cost
//    is in cost units (1/256 bit), reach_bits = reach_cost / 256.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "study/engine/figures.h"  // LineSums: the sums, in the engine's own form

namespace plain {

// How far the states of one stored window length reach.
struct LengthStudy {
  std::uint32_t window_length = 0;  // 1 .. 255, 255 standing for 255 or more
  std::uint64_t lines = 0;
  std::uint64_t flagged = 0;
  std::uint64_t reach_sum = 0;
  std::uint64_t reach_cost_sum = 0;  // cost units
  std::uint32_t p10 = 0, median = 0, p90 = 0, max = 0;
};

struct StudyFigures {
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;                        // coded positions
  std::int32_t cl_bits = 0, mncl = -1, mxcl = 0;  // as the run prints them: signed 32-bit
  std::uint64_t window_sum = 0;                   // of the uncapped window lengths
  reachback::study::LineSums sums;                // over the lines, as figures.h defines each
  std::uint32_t median_reach = 0, p99_reach = 0, max_reach = 0;
  std::uint64_t median_reach_cost = 0, p10_reach_cost = 0;  // cost units
};

struct Study {
  // per coded position f
  std::vector<std::uint64_t> entropy_codes;  // W-bit states
  std::vector<std::uint8_t> window_lengths;  // min(L, 255)
  std::vector<std::uint32_t> reach;          // r(f), 1 .. cap
  std::vector<std::uint64_t> reach_cost;     // cost units
  std::uint64_t total_cost = 0;              // cost units
  StudyFigures figures;
  std::vector<LengthStudy> by_length;  // the stored lengths that occur, in increasing order
  // lines per (stored L, r) and per (stored L, floor(reach_cost / 256))
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> reach_histogram;
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint64_t> reach_bits_histogram;
};

// The whole study of one input at order 0 .. 3, state_bits 1 .. 64 (below 9, no context
// may hold more than 2^W - 1 distinct symbols) and cap >= 1. Needs
// the library's cost_table built.
Study study(const std::vector<std::uint8_t>& input, unsigned order, unsigned state_bits, std::uint32_t cap);

// numerator / denominator with three decimals, an exact half rounded up (towards
// +infinity), by integers alone; "NA" when denominator is 0. 7 / 2 -> "3.500".
std::string mean(std::int64_t numerator, std::uint64_t denominator);

}  // namespace plain

// Study: how far back each coder state really reaches, measured by decoding.
//
// Read me first:
//  - The true reach r(f) of coded position f is the largest r <= min(cap, f + 1) such
//    that decoding backwards from the state of f, exactly as the verification does (each
//    step through the TRUE symbol's interval), yields the input's own bytes at positions
//    f, f - 1, ..., f - r + 1. It stops at the first decoded symbol that differs, at
//    position 0, or at the cap. r(f) >= 1: a stored state lies in its own symbol's
//    interval.
//  - A match is a decoded symbol equal to the input byte, not a value inside the
//    interval: 0xFFFFFFFF lies in no interval and still decodes to 255.
//  - The window's estimate (window_lengths) says how far the listing checks; the reach
//    says how far the state really goes. A line is flagged exactly when
//    r(f) < min(L, 255) - 1, so the cap must be at least 254.
//  - Every r(f) is independent and the model's tables are read-only after the coding
//    pass, so the positions are spread over threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coder/coder.h"

namespace reachback::study {

inline constexpr std::uint32_t CAP_DEFAULT = coder::WINDOW_LIMIT;  // no window is longer
inline constexpr std::uint32_t CAP_MIN = coder::LINE_SYMBOLS_MAX;  // the longest line the listing checks
inline constexpr std::uint32_t CAP_MAX = 65535;                    // what a reach entry of 16 bits holds
inline constexpr unsigned LENGTH_CAP = coder::WINDOW_LENGTH_CAP;   // window lengths are stored capped here

// ---- Reach

// Called now and then from one thread with the lines done so far.
struct Progress {
  void (*report)(std::uint64_t done, std::uint64_t total, void* context) = nullptr;
  void* context = nullptr;
};

// reach[f] = r(f) for every coded position, on `threads` threads (at least 1). Needs the
// model normalised for this input; entropy_codes as the coding pass left them.
void true_reach(const std::uint8_t* input_buffer, const std::uint32_t* entropy_codes,
                std::uint32_t coded_count, std::uint32_t cap, unsigned threads, std::uint16_t* reach,
                const Progress& progress = {});

// ---- Figures

// How far the states of one window length reach: the 10th, 50th and 90th percentile.
struct LengthReach {
  std::uint64_t lines = 0;
  std::uint32_t p10 = 0, median = 0, p90 = 0;
};

struct Figures {
  std::string file;
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;  // coded positions
  // the run's own figures, as its summary line prints them (signed 32-bit)
  std::int32_t cl_bits = 0, mncl = -1, mxcl = 0;
  std::uint64_t window_sum = 0;  // of the uncapped window lengths
  std::uint64_t flagged = 0;     // r(f) < min(L, 255) - 1: the run's " !!!" lines
  std::uint64_t reach_sum = 0;
  std::uint32_t median_reach = 0, p99_reach = 0, max_reach = 0;
  std::uint64_t capped = 0;           // r(f) = cap
  std::uint64_t reaching_window = 0;  // r(f) >= min(L, 255): the state covers its whole window
  std::int64_t excess_sum = 0;        // of r(f) - (min(L, 255) - 1), what it reaches beyond its line
  std::uint32_t cap = CAP_DEFAULT;
  LengthReach by_length[LENGTH_CAP + 1];  // index: the stored window length, 1 .. 255
};

// The figures of one file of `bytes` bytes from its coding pass and its reach. Percentiles
// are nearest rank: the smallest r such that at least that share of the lines reach at
// most r.
Figures summarise(std::uint64_t bytes, const coder::CodingResult& coded, const std::uint16_t* reach,
                  std::uint32_t cap);

// numerator / denominator with three decimals, an exact half rounded up (towards
// +infinity); "" when denominator is 0. 7 / 2 -> "3.500", -3 / 2000 -> "-0.001".
std::string mean_text(std::int64_t numerator, std::uint64_t denominator);

// ---- Output

// The TSV header and one row per file: tab-separated, a line end after each.
std::string tsv(const std::vector<Figures>& rows);
// The same rows as a table with aligned columns, for a terminal.
std::string table(const std::vector<Figures>& rows);
// The picture: (a) reach per window length for the first files, (b) mean window beside
// mean reach for every file.
std::string render_svg(const std::vector<Figures>& rows);

}  // namespace reachback::study

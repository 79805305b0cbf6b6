// The reach: how far back each coder state decodes the input's own bytes.
//
// Read me first:
//  - The line of coded position f starts from its state and steps back through the TRUE
//    symbols' intervals, exactly as the verification does. Its reach r(f) is the number of
//    positions f, f - 1, ... whose decoded symbol equals the input byte before the first
//    that does not, at most min(cap, f + 1). r(f) >= 1: a stored state lies in its own
//    symbol's interval.
//  - A match is a decoded symbol equal to the input byte, not a value inside the
//    interval: the top of the model's scale (0xFFFFFFFF, or 2^W - 1 for a state of W < 32
//    bits) lies in no interval and still decodes to 255.
//    Inside the interval the step is exact by the reciprocal and needs no search; the
//    rare values outside are looked at one by one.
//  - The lines of a block are decoded right behind the coding pass, while what they step
//    through is still in the core's caches: the step records the pass looked up, in a ring
//    of its own, and the summed costs its window keeps. A line's cost is a difference of
//    those sums.
//  - Consecutive lines are decoded side by side in lock step, with no branch in a step.
//  - ReachBehind is what the coding pass runs after each block it completes: the reach of
//    the block's lines, each chunk of them tallied into the tally of whoever decodes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "coder/step.h"
#include "study/engine/coding.h"
#include "study/engine/tally.h"
#include "study/engine/workspace.h"

namespace reachback::study {

// Records a ring keeps again past its end, so that the lines of a group read theirs side
// by side wherever the ring wraps.
inline constexpr std::uint32_t MIRRORED = 8;

// What the lines of a pass step back through.
template <class State>
struct ReachSource {
  const State& state;  // coder::NarrowState, ShortState or WideState
  const std::uint8_t* input;
  // position f's state at entropy_codes[f & codes_mask]
  const typename State::Word* entropy_codes;
  std::uint32_t codes_mask;
  // position q's record at records[q & records_mask], the first MIRRORED again after the end
  const coder::StepRecord* records;
  std::uint32_t records_mask;
  // symbol n's entry at cum[n & cum_mask]: the low 32 bits of the summed cost of
  // positions 0 .. n - 1
  const std::uint32_t* cum;
  std::uint32_t cum_mask;
  std::uint32_t cap;
};

// reach[f - first] = r(f) and reach_cost[f - first] = its cost (cost units) for the lines
// first .. end - 1. With `lowest` the lowest position they reach, first - (cap - 1) or 0,
// the source must hold the records of positions lowest .. end - 1 and the sums of
// symbols lowest .. end; `history` has room for cap bytes.
template <class State>
void reach_lines(const ReachSource<State>& source, std::uint32_t first, std::uint32_t end, std::uint16_t* reach,
                 std::uint32_t* reach_cost, std::uint8_t* history);

// ---- Behind the pass

// The reach of a pass's blocks as the pass completes them, each line tallied: alone, a
// block at a time in the leader's scratch and tally; shared, in chunks, each in the
// scratch of whoever takes it and tallied into that member's tally of the file (made by
// its first chunk). The rings of `work` hold what the lines step back through.
template <class State>
struct ReachBehind {
  const State& state;
  FileWork& work;
  std::vector<std::unique_ptr<Tally>>* tallies;  // by member when shared; null: work.tally
  Members& members;
  unsigned leader;  // the member that studies the file: alone, the one that runs every item
  std::uint32_t cap;
  Tally::Wants wants;
  const std::uint8_t* input;
  std::uint32_t coded, block, chunk;
  std::uint16_t* kept_reach;  // the whole file's, for --positions, or null
  std::uint32_t* kept_cost;
  bool enough_memory = true;  // set false (only ever) by any item that memory ran short for

  // This, as what the pass runs after each block.
  AfterBlock after();
  std::size_t chunks(std::uint32_t b) const;
  void run(std::uint32_t b, std::size_t item, unsigned helper);
  Tally* tally_of(unsigned member);
};

}  // namespace reachback::study

// The reach: how far back each coder state decodes the input's own bytes.
//
// Read me first:
//  - The line of coded position f starts from its state and steps back through the TRUE
//    symbols' intervals, exactly as the verification does. Its reach r(f) is the number of
//    positions f, f - 1, ... whose decoded symbol equals the input byte before the first
//    that does not, at most min(cap, f + 1). r(f) >= 1: a stored state lies in its own
//    symbol's interval.
//  - A match is a decoded symbol equal to the input byte, not a value inside the
//    interval: the top value 0xFFFFFFFF lies in no interval and still decodes to 255.
//    Inside the interval the step is exact by the reciprocal and needs no search; the
//    rare values outside are looked at one by one.
//  - Lines are decoded side by side in lanes, each taking the next line when its own
//    ends, and a lane's steps carry no branch: a lane that has stopped stays where it is
//    until the lanes are looked at, every few steps.
//  - A line's cost is the summed code length of the positions it reaches, taken as a
//    difference of sums from the top of the span.
#pragma once

#include <cstdint>

#include "coder/step.h"
#include "study/model.h"
#include "study/pages.h"

namespace reachback::study {

// The positions a span of lines steps through: the step records of positions low .. end
// - 1 and their costs summed from the top (suffix[q] = cost of q .. end - 1, modulo
// 2^32), filled from `filled_from` up, and further down on demand from the model. Entry
// q lives at index q - low + 1: index 0 is a spare below the lowest.
class Span {
 public:
  // Room for positions low .. end - 1 in `records` and `suffix`. False: no memory.
  bool begin(const std::uint8_t* input, const Model& model, std::uint32_t low, std::uint32_t end,
             Pages<coder::StepRecord>& records, Pages<std::uint32_t>& suffix);
  // The same, with every record given already (the coding pass wrote them): only their
  // costs are summed.
  bool begin_filled(const std::uint8_t* input, std::uint32_t end, Pages<coder::StepRecord>& records,
                    Pages<std::uint32_t>& suffix);
  // Makes positions q .. end - 1 available (q >= low).
  void fill_down_to(std::uint32_t q);

  // By entry: position q at q - low + 1, the spare at 0, and (for the sums) end at
  // end - low + 1.
  std::uint32_t entry(std::uint32_t q) const { return q - low_ + 1; }
  const coder::StepRecord* records() const { return records_; }
  const std::uint32_t* suffix() const { return suffix_; }
  std::uint32_t low() const { return low_; }
  std::uint32_t filled_from() const { return filled_from_; }

 private:
  void fill(std::uint32_t from, std::uint32_t to);

  const std::uint8_t* input_ = nullptr;
  const Model* model_ = nullptr;
  coder::StepRecord* records_ = nullptr;
  std::uint32_t* suffix_ = nullptr;
  std::uint32_t low_ = 0, filled_from_ = 0, end_ = 0;
};

// The lowest position any line of first .. end - 1 reaches with this cap.
inline std::uint32_t span_low(std::uint32_t first, std::uint32_t cap) {
  return first >= cap - 1 ? first - (cap - 1) : 0;
}

// reach[f - first] = r(f) and reach_cost[f - first] = its cost (cost units) for the lines
// first .. end - 1, from the states entropy_codes[f], through `span` (which reaches down
// to span_low(first, cap)). For NarrowState (the run's) and WideState.
template <class State>
void reach_lines(const State& state, const std::uint8_t* input, const typename State::Word* entropy_codes,
                 std::uint32_t cap, std::uint32_t first, std::uint32_t end, Span& span, std::uint16_t* reach,
                 std::uint32_t* reach_cost);

}  // namespace reachback::study

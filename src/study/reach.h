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

// What a span works in, kept from span to span: the records, their sums, and the masks of
// the lines still moving after each step of a group.
struct SpanRoom {
  Pages<coder::StepRecord> records;
  Pages<std::uint32_t> suffix;
  Pages<std::uint8_t> history;
};

// The positions a span of lines steps through: the step records of positions low .. end
// - 1 and their costs summed from the top (suffix[q] = cost of q .. end - 1, modulo
// 2^32), filled from `filled_from` up, and further down on demand from a ring of records
// that a coding pass wrote. Entry q lives at index q - low + 1: index 0 is a spare below
// the lowest.
class Span {
 public:
  // Room for positions low .. end - 1, and for the masks of `cap` steps, their records
  // at ring[q % ring_size]. False: no memory.
  bool begin(const coder::StepRecord* ring, std::uint32_t ring_size, std::uint32_t low, std::uint32_t end,
             std::uint32_t cap, SpanRoom& room);
  // The same, with every record of positions 0 .. end - 1 in room.records already (the
  // coding pass wrote them, position q at q + 1): only their costs are summed.
  bool begin_filled(std::uint32_t end, std::uint32_t cap, SpanRoom& room);
  // Makes positions q .. end - 1 available (q >= low).
  void fill_down_to(std::uint32_t q);
  std::uint8_t* history() const { return history_; }

  // By entry: position q at q - low + 1, the spare at 0, and (for the sums) end at
  // end - low + 1.
  std::uint32_t entry(std::uint32_t q) const { return q - low_ + 1; }
  const coder::StepRecord* records() const { return records_; }
  const std::uint32_t* suffix() const { return suffix_; }
  std::uint32_t low() const { return low_; }
  std::uint32_t filled_from() const { return filled_from_; }

 private:
  void fill(std::uint32_t from, std::uint32_t to);

  const coder::StepRecord* ring_ = nullptr;
  std::uint32_t ring_size_ = 0;
  coder::StepRecord* records_ = nullptr;
  std::uint32_t* suffix_ = nullptr;
  std::uint8_t* history_ = nullptr;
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

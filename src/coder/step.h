// The state step and its inverse: how one symbol moves the coder state into its interval,
// and how a state is stepped back out of it again. The coding pass steps forward; the
// verification and the study step back, with the same records and the same split between
// the common step inside an interval and the rare one outside it.
//
// Read me first:
//  - Forward: state' = low + floor(state * width / 2^32). The quotient is at most
//    width - 1, so state' lies inside [low, low + width) and the addition never wraps.
//  - Backward: floor(((value - low) mod 2^32) * 2^32 / width) + 1, low 32 bits. The + 1
//    is added also when the division is exact: it is NOT a rounding up.
//  - Inside the interval the backward step is an exact multiplication by a reciprocal of
//    the width, and the value decodes to the interval's own symbol with no search. Only a
//    value outside the interval (a mismatch) needs the division and the search.
//  - The step by the reciprocal needs nothing of the value: outside the interval it is
//    still defined (unsigned arithmetic that wraps), so that lines stepped side by side
//    need no branch (the study's reach, study/engine/reach.cpp), but what it gives there
//    is no decoding: the 32-bit step through a step record gives reverse_step's value,
//    a wider one a value of no meaning.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "model/model.h"

namespace reachback::coder {

// The state before the first symbol: the top of the scale, so that the first step lands on
// the top value of the first symbol's interval (low + width - 1).
inline constexpr std::uint32_t START_STATE = 0xFFFFFFFFu;

// ---- Forward

inline std::uint32_t forward_step(std::uint32_t state, const model::Interval& interval) {
  return interval.low + static_cast<std::uint32_t>((std::uint64_t{state} * interval.width) >> 32);
}

// ---- Backward

// Inverse of forward_step: a 64-bit dividend over a 32-bit divisor >= 1. While value lies
// in [low, low + width) the quotient is at most 2^32 - 2, so the + 1 cannot wrap. Outside
// (a mismatch) the quotient may need more than 32 bits: its high bits are dropped on
// purpose, and the + 1 is taken modulo 2^32.
inline std::uint32_t reverse_step(std::uint32_t value, std::uint32_t low, std::uint32_t width) {
  assert(width >= 1);
  const std::uint64_t dividend = std::uint64_t{value - low} << 32;
  return static_cast<std::uint32_t>(dividend / width) + 1u;
}

// floor((2^64 - 1) / width), for reverse_step_inside.
inline std::uint64_t step_reciprocal(std::uint32_t width) {
  assert(width >= 1);
  return UINT64_MAX / width;
}

// High 64 bits of a 64 x 64-bit product, from four 32 x 32-bit products: what
// multiply_high computes where the compiler has no 128-bit integers (32-bit targets).
constexpr std::uint64_t multiply_high_portable(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t a_low = a & 0xFFFFFFFFu, a_high = a >> 32;
  const std::uint64_t b_low = b & 0xFFFFFFFFu, b_high = b >> 32;
  const std::uint64_t low_low = a_low * b_low, low_high = a_low * b_high;
  const std::uint64_t high_low = a_high * b_low, high_high = a_high * b_high;
  const std::uint64_t middle = (low_low >> 32) + (low_high & 0xFFFFFFFFu) + (high_low & 0xFFFFFFFFu);
  return high_high + (low_high >> 32) + (high_low >> 32) + (middle >> 32);
}

inline std::uint64_t multiply_high(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
  __extension__ using uint128 = unsigned __int128;
  return static_cast<std::uint64_t>((static_cast<uint128>(a) * b) >> 64);
#else
  return multiply_high_portable(a, b);
#endif
}

// reverse_step by multiplication with reciprocal = step_reciprocal(width) in place of the
// division, for a value inside [low, low + width). Exact for ANY dividend N below 2^64,
// and so for a value outside too, where it gives reverse_step's value (width >= 1): with
// m = floor((2^64 - 1) / width) = (2^64 - 1 - r) / width, 0 <= r < width,
// N * m / 2^64 = N / width - N (1 + r) / (width 2^64) > N / width - 1, so the estimate
// floor(N * m / 2^64) is the quotient or one less; the remainder test adds the 1 back.
// Inside, N = (value - low) * 2^32 is below width * 2^32 and the + 1 cannot wrap; there
// the reciprocal must be the width's.
inline std::uint32_t reverse_step_inside(std::uint32_t value, std::uint32_t low, std::uint32_t width,
                                         std::uint64_t reciprocal) {
  assert(value - low >= width || reciprocal == step_reciprocal(width));
  const std::uint64_t dividend = std::uint64_t{value - low} << 32;
  std::uint64_t quotient = multiply_high(dividend, reciprocal);
  const std::uint64_t remainder = dividend - quotient * width;  // below 2 * width
  quotient += remainder >= width ? 1u : 0u;
  return static_cast<std::uint32_t>(quotient) + 1u;  // inside, quotient <= 2^32 - 2: no wrap
}

// ---- Step records

// What every step back through one coded position needs of it, worked out once: the
// interval of its TRUE symbol in its own context, and the reciprocal of the width.
struct StepRecord {
  std::uint64_t reciprocal;  // step_reciprocal(width)
  std::uint32_t low;
  std::uint32_t width;  // >= 1: the symbol was counted in its own context
};
static_assert(sizeof(StepRecord) == 16, "two records to a 32-byte line");

inline StepRecord step_record(const model::Interval& interval) {
  return {step_reciprocal(interval.width), interval.low, interval.width};
}

// The record of coded position q, from the run's model.
inline StepRecord step_record_at(const std::uint8_t* input_buffer, std::uint32_t q) {
  return step_record(model::symbol_interval(input_buffer[q + 2], input_buffer[q + 1], input_buffer[q]));
}

// Whether value lies inside the record's interval, where the 8-step search would return the
// record's own symbol: the cells below it are <= low <= value, the cells from it on are
// >= low + width > value.
inline bool inside(std::uint32_t value, const StepRecord& record) { return value - record.low < record.width; }

// The one split of every step back: inside the interval, the exact multiplication; outside
// it, which is rare, `outside(value)` takes over and yields the next value (and whatever
// else its caller wants done there). Inlined into each caller's lane loop, so that the
// lanes' values stay in registers.
template <typename Outside>
[[gnu::always_inline]] inline std::uint32_t step_back(std::uint32_t value, const StepRecord& record,
                                                      Outside&& outside) {
  if (inside(value, record)) [[likely]]
    return reverse_step_inside(value, record.low, record.width, record.reciprocal);
  return outside(value);
}

// The symbol that the 8-step search decodes at coded position q, in its own context, from
// `value`. Kept out of line: it is only needed outside the true symbol's interval.
std::uint8_t decode_at(const std::uint8_t* input_buffer, std::uint32_t q, std::uint32_t value);

// ---- States of any width

// The coder's step for a state of W bits, 9 <= W <= 64, as a rule the coding pass and the
// backward decoding take: the run's state (W = 32), the study's wider ones on the model's
// 32-bit bounds, and its narrower ones on a model of as many bits as the state.
//  - A rule's model lies on a scale whose top, scale(), lies in no interval and decodes
//    to 255; cost_of() is the code length of a width on that scale.
//  - Wider (W > 32): state' = low * 2^(W-32) + floor(state * width / 2^32), from 2^W - 1.
//    A state decodes as its top 32 bits, state >> (W - 32), through the 8-step search.
//    Backward: (floor((state - low * 2^(W-32)) * 2^32 / width) + 1) mod 2^W: the run's
//    step back written for W bits, with the same + 1 that is no rounding up.
//  - Narrower (W < 32): the model's scale is M = 2^W - 1, and the run's rule is written
//    with M for 0xFFFFFFFF: state' = low + floor(state * width / 2^W), from M; backward
//    (floor((value - low) * 2^W / width) + 1) mod 2^W. A width w costs the cost table's
//    of w * 2^(32-W).
//  - back_inside() is the step by the reciprocal. For a value inside the interval it is
//    the step back, and the record must be a step record (its reciprocal the width's,
//    asserted). Outside, any record will do, even one that is nobody's (all zero: the
//    reach steps through those below position 0): the result wraps, means nothing and
//    harms nothing; at W = 32 through a step record it equals back(), wider it may not
//    even fit W bits. back() is the step for a value outside.
// At W = 32 every rule is the run's own: ShortState(32) too, which tests hold to that.
struct NarrowState {  // the run's: W = 32
  using Word = std::uint32_t;
  static constexpr unsigned bits() { return 32; }
  static constexpr Word start() { return START_STATE; }
  static constexpr std::uint32_t scale() { return model::SCALE; }
  static std::int32_t cost_of(std::uint32_t width) { return model::cost_of(width); }
  static Word forward(Word state, const model::Interval& interval) { return forward_step(state, interval); }
  static std::uint32_t top(Word value) { return value; }
  static bool inside(Word value, const StepRecord& record) { return coder::inside(value, record); }
  static Word back_inside(Word value, const StepRecord& record) {
    return reverse_step_inside(value, record.low, record.width, record.reciprocal);
  }
  static Word back(Word value, const StepRecord& record) { return reverse_step(value, record.low, record.width); }
};

class ShortState {  // 1 <= W <= 32, on a model of W bits (the study takes it below 32)
 public:
  using Word = std::uint32_t;
  explicit ShortState(unsigned bits) : bits_(bits), top_(static_cast<Word>((std::uint64_t{1} << bits) - 1)) {
    assert(bits >= 1 && bits <= 32);
  }
  unsigned bits() const { return bits_; }
  Word start() const { return top_; }
  std::uint32_t scale() const { return top_; }  // M
  // w * 2^(32-W) < 2^32: the cost table reads the width as a 32-bit one, exactly
  static std::int32_t cost_of(std::uint32_t width, unsigned bits) { return model::cost_of(width << (32 - bits)); }
  std::int32_t cost_of(std::uint32_t width) const { return cost_of(width, bits_); }
  // state, width <= M: the product is below 2^(2W) <= 2^64, and the quotient below width
  Word forward(Word state, const model::Interval& interval) const {
    return interval.low + static_cast<Word>((std::uint64_t{state} * interval.width) >> bits_);
  }
  std::uint32_t top(Word value) const { return value; }
  bool inside(Word value, const StepRecord& record) const { return value - record.low < record.width; }
  // The dividend (value - low) * 2^W: inside, below width * 2^W; outside, value - low
  // wraps modulo 2^32 and the dividend stays below 2^64, so the estimate by the
  // reciprocal is exact either way (as reverse_step_inside shows). Inside, the quotient is
  // at most 2^W - ceil(2^W / width) <= 2^W - 2 (width <= M), and the + 1 cannot wrap.
  Word back_inside(Word value, const StepRecord& record) const {
    assert(!inside(value, record) || record.reciprocal == step_reciprocal(record.width));
    const std::uint64_t dividend = std::uint64_t{value - record.low} << bits_;
    std::uint64_t quotient = multiply_high(dividend, record.reciprocal);
    quotient += dividend - quotient * record.width >= record.width ? 1u : 0u;
    return static_cast<Word>(quotient) + 1u;
  }
  // The plain step, for a value outside the interval (M, where 255 is the symbol): only
  // the low W bits of the difference and of the quotient + 1 are kept.
  Word back(Word value, const StepRecord& record) const {
    const std::uint64_t dividend = std::uint64_t{(value - record.low) & top_} << bits_;
    return static_cast<Word>(dividend / record.width + 1u) & top_;
  }

 private:
  unsigned bits_;
  Word top_;
};

class WideState {  // 33 <= W <= 64
 public:
  using Word = std::uint64_t;
  explicit WideState(unsigned bits) : shift_(bits - 32), mask_(bits == 64 ? UINT64_MAX : (Word{1} << bits) - 1) {
    assert(bits > 32 && bits <= 64);
  }
  unsigned bits() const { return shift_ + 32; }
  Word start() const { return mask_; }
  static constexpr std::uint32_t scale() { return model::SCALE; }
  static std::int32_t cost_of(std::uint32_t width) { return model::cost_of(width); }
  // state * width needs up to 96 bits; the quotient by 2^32 is below width * 2^(W-32),
  // so the sum stays below (low + width) * 2^(W-32) <= 2^W
  Word forward(Word state, const model::Interval& interval) const {
    __extension__ using uint128 = unsigned __int128;
    return (Word{interval.low} << shift_) + static_cast<Word>((static_cast<uint128>(state) * interval.width) >> 32);
  }
  std::uint32_t top(Word value) const { return static_cast<std::uint32_t>(value >> shift_); }
  bool inside(Word value, const StepRecord& record) const { return top(value) - record.low < record.width; }
  // Inside the interval, d = value - low * 2^(W-32) is below width * 2^(W-32). With
  // d = a * width + b (a < 2^(W-32), b < width), floor(d * 2^32 / width) is
  // a * 2^32 + floor(b * 2^32 / width): two exact steps by the reciprocal, each as
  // reverse_step_inside takes it, and at most 2^W - 2, so the + 1 cannot wrap. Outside,
  // d is taken modulo 2^64 and a * 2^32 too: a value of no meaning.
  Word back_inside(Word value, const StepRecord& record) const {
    assert(!inside(value, record) || record.reciprocal == step_reciprocal(record.width));
    const Word d = value - (Word{record.low} << shift_);
    Word a = multiply_high(d, record.reciprocal);
    a += d - a * record.width >= record.width ? 1u : 0u;
    const auto b = static_cast<std::uint32_t>(d - a * record.width);
    const Word low_part = reverse_step_inside(b, 0, record.width, record.reciprocal) - 1u;
    return (a << 32) + low_part + 1u;
  }
  // The plain step, for a value outside the interval: the quotient may need up to 96
  // bits; only its low W bits are kept, and the + 1 is taken modulo 2^W.
  Word back(Word value, const StepRecord& record) const {
    __extension__ using uint128 = unsigned __int128;
    const Word d = (value - (Word{record.low} << shift_)) & mask_;
    const auto quotient = static_cast<Word>((static_cast<uint128>(d) << 32) / record.width);
    return (quotient + 1u) & mask_;
  }

 private:
  unsigned shift_;
  Word mask_;
};

// ---- Blocks

// End of the block of at most `size` items that starts at `begin`, for items up to `end`.
// Never past `end` and never wrapping, so a loop that steps from block to block by it
// ends even when `end` is at the top of the 32-bit range.
inline constexpr std::uint32_t block_end(std::uint32_t begin, std::uint32_t end, std::uint32_t size) {
  return end - begin < size ? end : begin + size;
}

// A heap block from malloc, uninitialised: only the entries that are used get written,
// and untouched pages of a large block cost nothing.
struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};
template <typename T>
using HeapBlock = std::unique_ptr<T[], FreeBlock>;

}  // namespace reachback::coder

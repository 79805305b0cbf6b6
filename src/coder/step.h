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

// reverse_step for a value inside [low, low + width), by multiplication with
// reciprocal = step_reciprocal(width) in place of the division. Exact:
// the dividend N = (value - low) * 2^32 is below width * 2^32. With
// m = floor((2^64 - 1) / width) = (2^64 - 1 - r) / width, 0 <= r < width:
// N * m / 2^64 = N / width - N (1 + r) / (width 2^64) > N / width - 1, so the estimate
// floor(N * m / 2^64) is the quotient or one less; the remainder test adds the 1 back.
inline std::uint32_t reverse_step_inside(std::uint32_t value, std::uint32_t low, std::uint32_t width,
                                         std::uint64_t reciprocal) {
  const std::uint64_t dividend = std::uint64_t{value - low} << 32;
  std::uint64_t quotient = multiply_high(dividend, reciprocal);
  const std::uint64_t remainder = dividend - quotient * width;  // below 2 * width
  quotient += remainder >= width ? 1u : 0u;
  return static_cast<std::uint32_t>(quotient) + 1u;  // quotient <= 2^32 - 2: no wrap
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

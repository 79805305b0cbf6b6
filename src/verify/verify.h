// Verification and dumps: the state dump, and the backward decoding of every state.
//
// Read me first:
//  - Each stored state is decoded by itself, BACKWARDS from its own position f, for
//    window_lengths[f] - 1 symbols: f, f-1, f-2, ... The coder never renormalises, so the
//    further back, the less of a symbol the state still holds; a line is flagged " !!!"
//    when a decoded symbol differs from the input.
//  - Every step takes the TRUE symbol's interval (for the step back and for the cost sum),
//    never the decoded one's, so a mismatch does not end or shorten a line.
//  - Nothing here touches a file or the console: bytes go to ByteSinks that the caller
//    supplies, in chunks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reachback::verify {

class ByteSink {
 public:
  virtual void write(const char* data, std::size_t size) = 0;

 protected:
  ~ByteSink() = default;
};

// ---- Dump

// "dmp": the coded_count states as unsigned 32-bit little-endian words; one write on a
// little-endian host.
void dump_entropy_codes(const std::uint32_t* entropy_codes, std::uint32_t coded_count,
                        ByteSink& dmp);

// ---- Backward decoding

// One step back: floor(((value - low) mod 2^32) * 2^32 / width) + 1, low 32 bits.
std::uint32_t reverse_step(std::uint32_t value, std::uint32_t low, std::uint32_t width);

// The same step for a value inside [low, low + width), by multiplication with
// reciprocal = step_reciprocal(width) in place of the division. Exact.
std::uint64_t step_reciprocal(std::uint32_t width);
inline std::uint32_t reverse_step_inside(std::uint32_t value, std::uint32_t low, std::uint32_t width,
                                         std::uint64_t reciprocal);

// What every step back through position q needs of it, worked out once: the TRUE
// symbol, its interval in its own context, and the reciprocal of its width.
struct Position {
  std::uint64_t reciprocal;  // step_reciprocal(width)
  std::uint32_t low;
  std::uint32_t width;       // >= 1: the symbol was counted in its own context
  std::uint32_t cum_cost;    // free for the caller (the verification keeps running sums here)
  std::uint8_t symbol;
};
void fill_position(const std::uint8_t* input_buffer, std::uint32_t q, Position& position);

// A step back from a value inside the position's interval, which decodes to its symbol.
inline std::uint32_t step_back_inside(std::uint32_t value, const Position& position) {
  return reverse_step_inside(value, position.low, position.width, position.reciprocal);
}

// The symbol that find_symbol decodes at position q (its own context) from `value`.
std::uint8_t decode_at(const std::uint8_t* input_buffer, std::uint32_t q, std::uint32_t value);

// Writes one "unp" byte and one listing line per coded position, in position order.
void verify_decoding(const std::uint8_t* input_buffer, const std::uint32_t* entropy_codes,
                     const std::uint8_t* window_lengths, std::uint32_t coded_count,
                     ByteSink& unp, ByteSink& listing);

// ---- Listing

// The figure of a listing line: sum / 256 with three decimals, an exact half at the
// fourth decimal rounded up ("%.3f" as the listing needs it). 16 -> "0.063".
// Writes at most FIGURE_MAX chars, no terminator; returns the end.
inline constexpr std::size_t FIGURE_MAX = 12;  // "16777215.996"
char* format_figure(char* out, std::uint32_t sum);

// ---- Inline definitions

namespace detail {
// High 64 bits of a 64 x 64-bit product.
inline std::uint64_t multiply_high(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
  __extension__ using uint128 = unsigned __int128;
  return static_cast<std::uint64_t>((static_cast<uint128>(a) * b) >> 64);
#else
  const std::uint64_t a_low = a & 0xFFFFFFFFu, a_high = a >> 32;
  const std::uint64_t b_low = b & 0xFFFFFFFFu, b_high = b >> 32;
  const std::uint64_t low_low = a_low * b_low, low_high = a_low * b_high;
  const std::uint64_t high_low = a_high * b_low, high_high = a_high * b_high;
  const std::uint64_t middle = (low_low >> 32) + (low_high & 0xFFFFFFFFu) + (high_low & 0xFFFFFFFFu);
  return high_high + (low_high >> 32) + (high_low >> 32) + (middle >> 32);
#endif
}
}  // namespace detail

// Inside the interval the dividend N = (value - low) * 2^32 is below width * 2^32. With
// m = floor((2^64 - 1) / width) = (2^64 - 1 - r) / width, 0 <= r < width:
// N * m / 2^64 = N / width - N (1 + r) / (width 2^64) > N / width - 1, so the estimate
// floor(N * m / 2^64) is the quotient or one less; the remainder test adds the 1 back.
inline std::uint32_t reverse_step_inside(std::uint32_t value, std::uint32_t low, std::uint32_t width,
                                         std::uint64_t reciprocal) {
  const std::uint64_t dividend = std::uint64_t{value - low} << 32;
  std::uint64_t quotient = detail::multiply_high(dividend, reciprocal);
  const std::uint64_t remainder = dividend - quotient * width;  // below 2 * width
  quotient += remainder >= width ? 1u : 0u;
  return static_cast<std::uint32_t>(quotient) + 1u;  // quotient <= 2^32 - 2: no wrap
}

}  // namespace reachback::verify

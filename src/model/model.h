// Context model: the code-length table and the per-context interval statistics.
//
// Read me first:
//  - The model looks FORWARD. The symbol at position i is b[i]; its context is
//    next1 = b[i+1] and next2 = b[i+2]. So the last two input bytes are context only
//    and are never coded; an input of 2 bytes or fewer codes nothing.
//  - Statistics are semi-static: counted over the whole input first, then frozen.
//  - Intervals live on a 32-bit scale of 0xFFFFFFFF (not 2^32): cell 255 of a seen
//    row is 0xFFFFFFFF, and the value 0xFFFFFFFF lies in no interval.
//  - Costs are in 1/256 bit ("cost units"); every width maps to a cost through a
//    table indexed by its top 16 bits, never through a logarithm at coding time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reachback::model {

// ---- Cost table

inline constexpr std::size_t COST_TABLE_SIZE = 1u << 16;
// 32 bits, the whole coder state: the cost of every width below 65,536, and the most any
// code length can be. The decodability window's limit is the same 32 bits.
inline constexpr std::int32_t COST_MAX = 8192;

// cost_table[w >> 16] = code length of width w in cost units; every entry is 1..8192.
extern std::int32_t cost_table[COST_TABLE_SIZE];
static_assert(sizeof cost_table == 256u << 10);

// Fills all entries; entry i >= 1 is 4096 - floor(256 * log2 i), entry 0 is 8192.
void build_cost_table();

// Code length of an interval width; an upper bound on 256 * log2(2^32 / width).
inline std::int32_t cost_of(std::uint32_t width) { return cost_table[width >> 16]; }

// ---- Context statistics

// Positions 0 .. coded_count(size) - 1 are coded; the last two bytes are context only.
inline constexpr std::uint32_t coded_count(std::uint32_t input_size) {
  return input_size > 2 ? input_size - 2 : 0;
}

inline constexpr std::size_t ROW_SIZE = 256;
inline constexpr std::size_t CONTEXT_COUNT = 1u << 16;
inline constexpr std::uint32_t SCALE = 0xFFFFFFFFu;  // top of every seen row

// The two formulas of a normalised context with count T >= 1, the run's (the study's
// model writes them for a scale of any width, study/engine/file_model.h, and a test holds
// it to these at 32 bits):
// the bound that ends symbol s, floor(SCALE * C(s) / T), C(s) the counts of the
// context's symbols up to s (at most T, so the quotient fits 32 bits; SCALE for the last);
inline std::uint32_t bound_of(std::uint32_t counted_up_to, std::uint32_t total) {
  return static_cast<std::uint32_t>(std::uint64_t{SCALE} * counted_up_to / total);
}
// and the context's worst cost, cost_of(floor(SCALE / T)): floor(SCALE / T) is a lower
// bound on the width of every symbol seen there, so its cost bounds theirs from above
// (the cost table never increases with the width).
inline std::uint32_t worst_cost_of(std::uint32_t total) { return static_cast<std::uint32_t>(cost_of(SCALE / total)); }

// index (next2 << 16) | (next1 << 8) | symbol; a row = one context, in symbol order.
// After normalise_contexts, cell k of a seen row is floor(SCALE * C(k) / T).
extern std::uint32_t freq_table[CONTEXT_COUNT * ROW_SIZE];
static_assert(sizeof freq_table == 64u << 20);

// index (next2 << 8) | next1. After normalise_contexts: cost_of(floor(SCALE / T)) for a
// seen context (an upper bound on the cost of any symbol coded there), 0 for an unseen.
extern std::uint32_t worst_cost_table[CONTEXT_COUNT];
static_assert(sizeof worst_cost_table == 256u << 10);

inline constexpr std::uint32_t context_index(std::uint8_t next2, std::uint8_t next1) {
  return (std::uint32_t{next2} << 8) | next1;
}
inline const std::uint32_t* context_row(std::uint8_t next2, std::uint8_t next1) {
  return freq_table + (std::size_t{context_index(next2, next1)} << 8);
}

// Counts every coded position into its context's row. Needs the tables as they are at
// start-up (all zero); run once, before normalise_contexts.
void count_contexts(const std::uint8_t* input_buffer, std::uint32_t input_size);

// Turns the counts of every seen row into scaled cumulative bounds and fills
// worst_cost_table. Needs cost_table. Run once.
void normalise_contexts();

// Puts freq_table and worst_cost_table back to their start-up state (all zero), touching
// only the rows that were seen. The program never needs this; repeated in-process runs
// (tests, fuzzing, benchmarks) do.
void clear_contexts();
// The same for tables that only `input_buffer` was counted into, in time proportional to
// the input rather than to the table (fuzzing runs it for every input).
void clear_contexts(const std::uint8_t* input_buffer, std::uint32_t input_size);

struct Interval {
  std::uint32_t low;
  std::uint32_t width;  // >= 1 for every symbol counted in its context; 0 otherwise
};

// Interval of symbol s: [row[s-1], row[s]) with low 0 for s = 0; the cell before the row
// belongs to another context and is never read.
inline Interval symbol_interval(std::uint8_t next2, std::uint8_t next1, std::uint8_t symbol) {
  const std::uint32_t* row = context_row(next2, next1);
  const std::uint32_t low = symbol == 0 ? 0u : row[symbol - 1];
  return {low, row[symbol] - low};
}

// The symbol whose interval holds value: an 8-step binary search over row[0..254] that
// returns how many of those cells are <= value. row[255] is never read.
//  - a value equal to a bound lands in the interval that begins there (ties go up);
//  - width-0 symbols are never the result, except 255;
//  - value >= row[254] (0xFFFFFFFF always, any value in an unseen row) yields 255.
inline std::uint8_t find_symbol(std::uint8_t next2, std::uint8_t next1, std::uint32_t value) {
  const std::uint32_t* row = context_row(next2, next1);
  unsigned g = 0;
  for (unsigned step = 128; step != 0; step >>= 1) {
    if (value >= row[g + step - 1]) g += step;
  }
  return static_cast<std::uint8_t>(g);
}

}  // namespace reachback::model

// Context model: the context tables, counted, normalised and cleared.
#include "model/model.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace reachback::model {

alignas(4096) std::uint32_t freq_table[CONTEXT_COUNT * ROW_SIZE];
std::uint32_t worst_cost_table[CONTEXT_COUNT];

// ---- Counting

// While counting, worst_cost_table[context] holds the context total T. That tells
// normalise_contexts which rows were seen without reading them, so the pages of
// freq_table that the input never needs are never touched; normalise_contexts then
// replaces each total by the context's worst cost.
void count_contexts(const std::uint8_t* input_buffer, std::uint32_t input_size) {
  const std::uint32_t coded_end = coded_count(input_size);
  for (std::uint32_t i = 0; i < coded_end; ++i) {
    const std::uint32_t context = context_index(input_buffer[i + 2], input_buffer[i + 1]);
    // counts of all contexts sum to input_size - 2 < 2^32: no cell or total can wrap
    ++freq_table[(std::size_t{context} << 8) | input_buffer[i]];
    ++worst_cost_table[context];
  }
}

// ---- Normalising

namespace {

// Row of counts with total T >= 1 -> scaled cumulative bounds.
void normalise_row(std::uint32_t* row, std::uint32_t total) {
  // Cell k becomes floor(0xFFFFFFFF * C(k) / T), C(k) the prefix sum of the counts (at
  // most T, so the quotient fits 32 bits). A row holds only a few symbols: a run of cells
  // that count nothing shares the prefix sum, and so the bound, of the cell before it,
  // and is filled with it in one go; only a counted cell needs a division.
  std::uint32_t sum = 0, bound = 0;
  std::size_t k = 0;
  for (;;) {
    std::size_t counted = k;
    while (counted < ROW_SIZE && row[counted] == 0) ++counted;
    std::fill(row + k, row + counted, bound);
    if (counted == ROW_SIZE) break;
    sum += row[counted];
    bound = bound_of(sum, total);
    row[counted] = bound;
    k = counted + 1;
  }
  assert(sum == total);
  assert(row[ROW_SIZE - 1] == SCALE);
}

}  // namespace

void normalise_contexts() {
  // Rows with T = 0 hold only zeros, whose prefix sums are zeros: skipping them leaves
  // exactly the table that a pass over all 2^24 cells leaves.
  for (std::uint32_t context = 0; context < CONTEXT_COUNT; ++context) {
    const std::uint32_t total = worst_cost_table[context];
    if (total == 0) continue;
    normalise_row(freq_table + (std::size_t{context} << 8), total);
    worst_cost_table[context] = worst_cost_of(total);
  }
}

void clear_contexts() {
  // a seen context has a non-zero cell both after counting (T) and after normalising
  // (a cost, at least 1); an unseen row is zero already
  for (std::uint32_t context = 0; context < CONTEXT_COUNT; ++context) {
    if (worst_cost_table[context] == 0) continue;
    std::memset(freq_table + (std::size_t{context} << 8), 0, ROW_SIZE * sizeof freq_table[0]);
    worst_cost_table[context] = 0;
  }
}

void clear_contexts(const std::uint8_t* input_buffer, std::uint32_t input_size) {
  const std::uint32_t coded_end = coded_count(input_size);
  for (std::uint32_t i = 0; i < coded_end; ++i) {
    const std::uint32_t context = context_index(input_buffer[i + 2], input_buffer[i + 1]);
    if (worst_cost_table[context] == 0) continue;  // cleared already
    std::memset(freq_table + (std::size_t{context} << 8), 0, ROW_SIZE * sizeof freq_table[0]);
    worst_cost_table[context] = 0;
  }
}

}  // namespace reachback::model

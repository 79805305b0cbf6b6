#include "coder/coder.h"

#include <cassert>
#include <cstdlib>

#include "model/model.h"

namespace reachback::coder {

std::uint32_t cum_cost_ring[RING_SIZE];
std::uint32_t worst_cost_ring[RING_SIZE];

namespace {

// Room for `count` entries, or false with the failure noted in `result`. malloc(0) may
// give a null pointer, which is no failure.
template <typename T>
bool allocate_block(HeapBlock<T>& block, std::uint32_t count, const char* name, CodingResult& result) {
  const std::uint64_t size = std::uint64_t{count} * sizeof(T);
  block.reset(static_cast<T*>(std::malloc(static_cast<std::size_t>(size))));
  if (block != nullptr || count == 0) return true;
  result.failed_block = name;
  result.failed_size = size;
  return false;
}

}  // namespace

// ---- Decodability window

void window_begin(Window& window, std::uint8_t* window_lengths) {
  cum_cost_ring[0] = 0;
  worst_cost_ring[0] = 0;
  window = Window{};
  window.window_lengths = window_lengths;
}

namespace {

// Step 1 of window_step: record symbol n in the rings.
inline void window_record(std::uint32_t n, std::uint32_t cost_low, std::uint32_t worst_cost) {
  cum_cost_ring[n & RING_MASK] = cost_low;
  worst_cost_ring[n & RING_MASK] = worst_cost;
}

// The rest of window_step, once symbol n is recorded: drop symbols from the old end while
// the cost test reaches the limit, then store L. Returns the number of tests.
inline std::uint32_t window_advance(Window& window, std::uint32_t n) {
  const std::uint32_t cost_low = cum_cost_ring[n & RING_MASK];
  std::uint32_t tests = 0;
  std::uint32_t base = window.window_base;
  std::uint32_t start = window.window_start;
  while (n > start) {
    ++tests;
    // V = worst(base) + cost(start+1 .. n). Wraps modulo 2^32 on purpose: cost_low may
    // have wrapped since entry start, yet the true V is at most 24,575.
    const std::uint32_t v =
        worst_cost_ring[base & RING_MASK] + cost_low - cum_cost_ring[start & RING_MASK];
    if (v < WINDOW_LIMIT) break;
    base = start;
    ++start;
  }
  window.window_base = base;
  window.window_start = start;

  const std::uint32_t length = n - base;  // 1 <= L <= min(n, 8192)
  assert(length >= 1 && length <= WINDOW_LIMIT);
  if (length >= window.mxcl) window.mxcl = length;
  if (length <= window.mncl) window.mncl = length;
  window.length_sum += length;
  window.window_lengths[n - 1] =
      static_cast<std::uint8_t>(length <= WINDOW_LENGTH_CAP ? length : WINDOW_LENGTH_CAP);
  return tests;
}

}  // namespace

std::uint32_t window_step(Window& window, std::uint32_t n, std::uint32_t cost_low,
                          std::uint32_t worst_cost) {
  window_record(n, cost_low, worst_cost);
  return window_advance(window, n);
}

// ---- Coding pass

// Symbols coded ahead of the window; recording them must not overwrite a live entry.
constexpr std::uint32_t BLOCK_SIZE = 4096;
static_assert(BLOCK_SIZE + WINDOW_LIMIT + 2 <= RING_SIZE, "a block must not lap the live window");

CodingResult coding_pass(const std::uint8_t* input_buffer, std::uint32_t input_size) {
  CodingResult result;
  if (!allocate_block(result.entropy_codes, input_size, "entropy_codes", result) ||
      !allocate_block(result.window_lengths, input_size, "window_lengths", result))
    return result;
  Window window;
  window_begin(window, result.window_lengths.get());

  if (input_size > 2) {
    const std::uint32_t coded_end = input_size - 2;
    std::uint32_t* const entropy_codes = result.entropy_codes.get();
    std::uint64_t total_cost = 0;
    std::uint32_t coder_state = 0xFFFFFFFFu;
    for (std::uint32_t block = 0, block_stop = 0; block < coded_end; block = block_stop) {
      block_stop = block_end(block, coded_end, BLOCK_SIZE);
      // code the block and record it in the rings: nothing here waits on the window's
      // hard-to-predict branches, so the scattered reads of freq_table overlap
      for (std::uint32_t i = block; i < block_stop; ++i) {
        const std::uint8_t symbol = input_buffer[i];
        const std::uint8_t next1 = input_buffer[i + 1];
        const std::uint8_t next2 = input_buffer[i + 2];
        const model::Interval interval = model::symbol_interval(next2, next1, symbol);
        assert(interval.width >= 1);  // every coded symbol was counted in its own context
        total_cost += static_cast<std::uint32_t>(model::cost_of(interval.width));
        // state' = low + floor(state * width / 2^32): the quotient is at most width - 1,
        // so state' stays inside the interval and the 32-bit addition never wraps
        const std::uint64_t product = std::uint64_t{coder_state} * interval.width;
        coder_state = interval.low + static_cast<std::uint32_t>(product >> 32);
        entropy_codes[i] = coder_state;
        window_record(i + 1, static_cast<std::uint32_t>(total_cost),
                      model::worst_cost_table[model::context_index(next2, next1)]);
      }
      // then the window steps of the block. The step of symbol n reads only the entries
      // window_base .. n (at least n - 8193), which hold the same values whether or not
      // the symbols after n are recorded yet: those land on entries of symbols at least
      // 2^20 - BLOCK_SIZE back, long out of the window.
      for (std::uint32_t i = block; i < block_stop; ++i) window_advance(window, i + 1);
    }
    result.coded_count = coded_end;
    result.total_cost = total_cost;
  }
  result.mncl = window.mncl;
  result.mxcl = window.mxcl;
  result.length_sum = window.length_sum;
  return result;
}

}  // namespace reachback::coder

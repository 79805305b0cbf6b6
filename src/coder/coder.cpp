// State coder: the run's static rings, its window step and its coding pass.
#include "coder/coder.h"

#if defined(REACHBACK_FUZZ_SIZES)
#include <sanitizer/asan_interface.h>

#include <cassert>
#include <initializer_list>
#endif

#include "coder/pass.h"
#include "model/model.h"

namespace reachback::coder {

std::uint32_t cum_cost_ring[RING_SIZE_MAX];
std::uint32_t worst_cost_ring[RING_SIZE_MAX];

#if defined(REACHBACK_FUZZ_SIZES)
void set_ring_size(std::uint32_t size) {
  assert(std::has_single_bit(size) && size >= RING_SIZE_MIN && size <= RING_SIZE_MAX);
  RING_SIZE = size;
  RING_MASK = size - 1;
  // the ring, then the room past it (no-ops without AddressSanitizer)
  for (std::uint32_t* const ring : {cum_cost_ring, worst_cost_ring}) {
    ASAN_UNPOISON_MEMORY_REGION(ring, std::size_t{size} * sizeof *ring);
    ASAN_POISON_MEMORY_REGION(ring + size, std::size_t{RING_SIZE_MAX - size} * sizeof *ring);
  }
}
#endif

// Kept out of line: outside the true symbol's interval is the rare path (a mismatch).
[[gnu::noinline]] std::uint8_t decode_at(const std::uint8_t* input_buffer, std::uint32_t q, std::uint32_t value) {
  return model::find_symbol(input_buffer[q + 2], input_buffer[q + 1], value);
}

namespace {

// The run's window pieces keep their lengths here: static, like the rings.
std::uint16_t piece_lengths[PIECE_SIZE_MAX];

}  // namespace

// ---- Decodability window

void window_begin(Window& window, std::uint8_t* window_lengths) {
  StaticRings rings;
  reset_window(rings, window, window_lengths);
}

std::uint32_t window_step(Window& window, std::uint32_t n, std::uint32_t cost_low,
                          std::uint32_t worst_cost) {
  StaticRings rings;
  record_symbol(rings, n, cost_low, worst_cost);
  return window_advance(rings, window, n);
}

// ---- Coding pass

CodingResult coding_pass(const std::uint8_t* input_buffer, std::uint32_t input_size) {
  StaticRings rings;
  const auto lookup = [input_buffer](std::uint32_t i) {
    const std::uint8_t next1 = input_buffer[i + 1], next2 = input_buffer[i + 2];
    return Lookup{model::symbol_interval(next2, next1, input_buffer[i]),
                  model::worst_cost_table[model::context_index(next2, next1)]};
  };
  return coding_pass_with(rings, piece_lengths, lookup, input_size);
}

}  // namespace reachback::coder

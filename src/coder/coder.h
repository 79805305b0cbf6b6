// State coder: the coding pass and the decodability window.
//
// Read me first:
//  - One 32-bit coder_state threads through the whole input. Each symbol maps it into
//    that symbol's interval: state' = low + floor(state * width / 2^32). The state is
//    NEVER renormalised and no bits are emitted, so every step loses precision.
//  - Hence a stored state identifies only a window of recent symbols. The window is
//    estimated here from code lengths alone (window_lengths, mncl, mxcl); the
//    verification decodes backwards from each state to see how far it really reaches.
//  - Symbol number n = position + 1; n = 0 is the point before the first symbol.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace reachback::coder {

// ---- Decodability window

inline constexpr std::uint32_t WINDOW_LIMIT = 8192;  // cost units: the 32 bits of the state
inline constexpr std::uint32_t RING_SIZE = 1u << 20;
inline constexpr std::uint32_t RING_MASK = RING_SIZE - 1;
inline constexpr std::uint32_t WINDOW_LENGTH_CAP = 255;  // what one byte of window_lengths holds

// Entry n & RING_MASK: low 32 bits of total_cost after symbol n / worst cost of its
// context. At most 8,194 consecutive symbol numbers are live at once, far below RING_SIZE.
extern std::uint32_t cum_cost_ring[RING_SIZE];
extern std::uint32_t worst_cost_ring[RING_SIZE];
static_assert(sizeof cum_cost_ring == 4u << 20 && sizeof worst_cost_ring == 4u << 20);
static_assert(WINDOW_LIMIT + WINDOW_LIMIT + 2 < RING_SIZE, "live ring entries must fit");

struct Window {
  std::uint32_t window_base = 0;   // L = n - window_base
  std::uint32_t window_start = 1;  // oldest symbol inside the window; always window_base + 1
  std::uint32_t mncl = 0xFFFFFFFFu;
  std::uint32_t mxcl = 0;
  std::uint64_t length_sum = 0;            // of every uncapped L so far
  std::uint8_t* window_lengths = nullptr;  // entry n - 1: min(L, 255)
};

// Starting state, writing into window_lengths (room for input_size entries).
void window_begin(Window& window, std::uint8_t* window_lengths);

// Records symbol n in the rings: cost_low = low 32 bits of total_cost including symbol
// n, worst_cost = the worst cost of its context.
inline void window_record(std::uint32_t n, std::uint32_t cost_low, std::uint32_t worst_cost) {
  cum_cost_ring[n & RING_MASK] = cost_low;
  worst_cost_ring[n & RING_MASK] = worst_cost;
}

// Records symbol n and moves the window on. Returns how many stop tests it made.
std::uint32_t window_step(Window& window, std::uint32_t n, std::uint32_t cost_low,
                          std::uint32_t worst_cost);

// Moves the window on over symbols first .. last - 1, recorded in the rings already, as
// window_step would one at a time. The rings must hold symbols first - 8193 .. last - 1.
void window_advance_span(Window& window, std::uint32_t first, std::uint32_t last);

// ---- Blocks

// End of the block of at most `size` items that starts at `begin`, for items up to `end`.
// Never past `end` and never wrapping, so a loop that steps from block to block by it
// ends even when `end` is at the top of the 32-bit range.
inline constexpr std::uint32_t block_end(std::uint32_t begin, std::uint32_t end, std::uint32_t size) {
  return end - begin < size ? end : begin + size;
}

// ---- Coding pass

// A heap block from malloc, uninitialised: only the entries that are coded get written,
// and untouched pages of a large block cost nothing.
struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};
template <typename T>
using HeapBlock = std::unique_ptr<T[], FreeBlock>;

struct CodingResult {
  HeapBlock<std::uint32_t> entropy_codes;  // room for input_size entries
  HeapBlock<std::uint8_t> window_lengths;  // room for input_size entries
  std::uint32_t coded_count = 0;           // input_size - 2, or 0 when input_size <= 2
  std::uint64_t total_cost = 0;            // cost units; cannot overflow 64 bits
  std::uint32_t mncl = 0xFFFFFFFFu;
  std::uint32_t mxcl = 0;
  std::uint64_t length_sum = 0;  // of the uncapped window lengths: at most 8192 * 2^32

  // Set when a heap block cannot be had: its name ("entropy_codes", "window_lengths") and
  // the bytes asked for. Nothing is coded then.
  const char* failed_block = nullptr;
  std::uint64_t failed_size = 0;

  std::uint32_t bits() const { return static_cast<std::uint32_t>(total_cost >> 8); }
  std::uint32_t bytes() const { return static_cast<std::uint32_t>(total_cost >> 11); }
};

// Codes input_buffer through the state coder, after normalise_contexts. Allocates the two
// heap blocks (4 + 1 bytes per input byte), or sets failed_block when they cannot be had.
CodingResult coding_pass(const std::uint8_t* input_buffer, std::uint32_t input_size);

}  // namespace reachback::coder

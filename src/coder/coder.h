// State coder: the coding pass and the decodability window.
//
// Read me first:
//  - One 32-bit coder_state threads through the whole input. Each symbol maps it into
//    that symbol's interval (forward_step in coder/step.h, with the step back). The state
//    is NEVER renormalised and no bits are emitted, so every step loses precision.
//  - Hence a stored state identifies only a window of recent symbols. The window is
//    estimated here from code lengths alone (window_lengths, mncl, mxcl); the
//    verification decodes backwards from each state to see how far it really reaches.
//  - Symbol number n = position + 1; n = 0 is the point before the first symbol.
#pragma once

#include <bit>
#include <cstdint>

#include "coder/sizes.h"
#include "coder/step.h"
#include "model/model.h"
#include "verify/listing.h"

namespace reachback::coder {

// ---- Decodability window

// The window drops its oldest symbols while their cost test reaches the 32 bits of the
// coder state: the same 32 bits as the most a code length can be.
inline constexpr std::uint32_t WINDOW_LIMIT = static_cast<std::uint32_t>(model::COST_MAX);
// window_lengths holds L in one byte, capped here; so 255 stands for "255 or more". The
// listing shows the stored lengths, and a line decodes L - 1 symbols: at most
// LINE_SYMBOLS_MAX, the longest line.
inline constexpr std::uint32_t WINDOW_LENGTH_CAP = listing::LENGTH_MAX;
inline constexpr std::uint32_t LINE_SYMBOLS_MAX = listing::LINE_SYMBOLS_MAX;

// The rings hold the window's history by symbol number n & RING_MASK. The step of symbol
// n reads the entries window_base .. n - 1 and writes n, and window_base >= n -
// WINDOW_LIMIT - 1 (L <= WINDOW_LIMIT): WINDOW_LIVE entries in use at once. The serial
// pass records a block of symbols ahead of their window steps (coder/pass.h), so the ring
// must hold a block more. 2^20 entries: far more than that, and a power of two, so that a
// mask wraps it. The fuzz build takes the size from its input (set_ring_size), down to
// RING_SIZE_MIN, so that inputs of a few tens of KiB wrap the rings; their arrays keep the
// room of RING_SIZE_MAX entries.
inline constexpr std::uint32_t WINDOW_LIVE = WINDOW_LIMIT + 2;
inline constexpr std::uint32_t RING_SIZE_MAX = 1u << 20;
inline constexpr std::uint32_t RING_SIZE_MIN = std::bit_ceil(BLOCK_SIZE_MAX + WINDOW_LIVE);  // 2^14
REACHBACK_TUNABLE std::uint32_t RING_SIZE = RING_SIZE_MAX;
REACHBACK_TUNABLE std::uint32_t RING_MASK = RING_SIZE - 1;
static_assert(BLOCK_SIZE_MAX + WINDOW_LIVE <= RING_SIZE_MIN, "a block recorded ahead of the live window");
#if defined(REACHBACK_FUZZ_SIZES)
// The rings' size, a power of two RING_SIZE_MIN .. RING_SIZE_MAX, and their mask. With
// AddressSanitizer the arrays' room past the ring is poisoned: an entry read or written
// there is a finding.
void set_ring_size(std::uint32_t size);
#else
static_assert(std::has_single_bit(RING_SIZE) && RING_MASK == RING_SIZE - 1 && RING_SIZE >= RING_SIZE_MIN &&
              RING_SIZE <= RING_SIZE_MAX, "a mask wraps the rings");
#endif

// Entry n & RING_MASK: low 32 bits of RING_COST_BASE + total_cost after symbol n / worst
// cost of its context. Every reader takes differences of the sums, which wrap modulo
// 2^32 on purpose. They start at RING_COST_BASE: 0 in the programs, which first wrap
// after some million symbols; near 2^32 in the fuzz build, which sets it from its input,
// so that inputs of a few hundred bytes wrap them too.
REACHBACK_TUNABLE std::uint32_t RING_COST_BASE = 0;
extern std::uint32_t cum_cost_ring[RING_SIZE_MAX];
extern std::uint32_t worst_cost_ring[RING_SIZE_MAX];
static_assert(sizeof cum_cost_ring == 4u << 20 && sizeof worst_cost_ring == 4u << 20);

struct Window {
  std::uint32_t limit = WINDOW_LIMIT;  // the cost sum the window stays below
  std::uint32_t window_base = 0;   // L = n - window_base
  std::uint32_t window_start = 1;  // oldest symbol inside the window; always window_base + 1
  std::uint32_t mncl = 0xFFFFFFFFu;
  std::uint32_t mxcl = 0;
  std::uint64_t window_sum = 0;            // of every uncapped L so far
  std::uint8_t* window_lengths = nullptr;  // entry (n - 1) & lengths_mask: min(L, WINDOW_LENGTH_CAP)
  std::uint32_t lengths_mask = 0xFFFFFFFFu;  // all of them (the run), or a ring's size - 1
};

// Starting state, writing into window_lengths (room for input_size entries).
void window_begin(Window& window, std::uint8_t* window_lengths);

// Records symbol n in the rings and moves the window on: cost_low = low 32 bits of
// RING_COST_BASE + total_cost including symbol n, worst_cost = the worst cost of its
// context. Returns how many stop tests it made. (coder/window.h has the window over any
// rings, in spans.)
std::uint32_t window_step(Window& window, std::uint32_t n, std::uint32_t cost_low,
                          std::uint32_t worst_cost);

// ---- Coding pass

struct CodingResult {
  HeapBlock<std::uint32_t> entropy_codes;  // room for input_size entries
  HeapBlock<std::uint8_t> window_lengths;  // room for input_size entries
  std::uint32_t coded_count = 0;           // model::coded_count(input_size)
  std::uint64_t total_cost = 0;            // cost units; cannot overflow 64 bits
  std::uint32_t mncl = 0xFFFFFFFFu;
  std::uint32_t mxcl = 0;
  std::uint64_t window_sum = 0;  // of the uncapped window lengths: at most 8192 * 2^32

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

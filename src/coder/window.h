// The decodability window over any rings: the run's static rings, one input at a time,
// or the study's rings of its own, for a state of any width and in parts on a team.
//
// Read me first:
//  - Rings: a type that satisfies WindowRings (below). The entry of symbol n is at
//    n & mask(); the window of symbol n reads the entries of n - live_span .. n.
//  - The window keeps its cost sum below `limit` cost units, 256 per bit of the state:
//    8192 for the run's 32 bits.
//  - The window's pieces keep their uncapped lengths in a scratch of PIECE_SIZE_MAX entries,
//    one per thread that advances a window at a time.
//  - A window can start at any symbol n from the code lengths alone (window_at): a span
//    of symbols can so be advanced in parts, each from its own start, with the same
//    lengths as one window from the start. That is what lets a team share the window out.
#pragma once

#include <cassert>
#include <concepts>
#include <cstdint>

#include "coder/coder.h"
#include "coder/sizes.h"
#include "coder/step.h"

namespace reachback::coder {

// ---- Rings

// A piece keeps L in 16 bits: the widest state's window must fit.
inline constexpr std::uint32_t LIMIT_MAX = 256 * 64;
static_assert(LIMIT_MAX <= UINT16_MAX, "a piece keeps L in 16 bits");

// The cost limit of the window of a state of `state_bits` bits: 256 cost units a bit.
constexpr std::uint32_t window_limit(unsigned state_bits) { return 256 * state_bits; }
static_assert(window_limit(32) == WINDOW_LIMIT);
// The entries a window of this limit reads at once: L <= limit, and the step of symbol n
// reads window_base .. n (window_base >= n - limit - 1).
constexpr std::uint32_t window_live(std::uint32_t limit) { return limit + 2; }
static_assert(window_live(WINDOW_LIMIT) == WINDOW_LIVE);

// What the window keeps its history in.
template <class R>
concept WindowRings = requires(R& rings) {
  { rings.mask() } -> std::convertible_to<std::uint32_t>;  // size - 1, a power of two
  { rings.cum() } -> std::same_as<std::uint32_t*>;          // low 32 bits of the cost sum after n
  { rings.worst() } -> std::same_as<std::uint32_t*>;        // worst cost of n's context
};

// The run's rings: the static ones.
struct StaticRings {
  static std::uint32_t mask() { return RING_MASK; }
  static std::uint32_t* cum() { return cum_cost_ring; }
  static std::uint32_t* worst() { return worst_cost_ring; }
};

template <WindowRings Rings>
inline void record_symbol(Rings& rings, std::uint32_t n, std::uint32_t cost_low, std::uint32_t worst_cost) {
  rings.cum()[n & rings.mask()] = cost_low;
  rings.worst()[n & rings.mask()] = worst_cost;
}

// ---- Window

// Entry 0 stands for the point before the first symbol, its cost sum RING_COST_BASE. The
// lengths go to window_lengths[(n - 1) & lengths_mask]: every symbol's (all ones), or a
// ring of a power of two entries that its owner reads behind the window.
template <WindowRings Rings>
inline void reset_window(Rings& rings, Window& window, std::uint8_t* window_lengths,
                         std::uint32_t limit = WINDOW_LIMIT, std::uint32_t lengths_mask = 0xFFFFFFFFu) {
  record_symbol(rings, 0, RING_COST_BASE, 0);
  window = Window{};
  window.window_lengths = window_lengths;
  window.lengths_mask = lengths_mask;
  window.limit = limit;
}

// The stop test's V = worst(base) + cost(start+1 .. n), for cost_low the ring's entry of
// n. Wraps modulo 2^32 on purpose: cost_low may have wrapped since entry start, yet the
// true V is below 3 * limit. The window stops when V < limit.
template <WindowRings Rings>
inline std::uint32_t window_test(Rings& rings, std::uint32_t base, std::uint32_t start, std::uint32_t cost_low) {
  return rings.worst()[base & rings.mask()] + cost_low - rings.cum()[start & rings.mask()];
}

// L as window_lengths holds it.
inline std::uint8_t stored_length(std::uint32_t length) {
  return static_cast<std::uint8_t>(length <= WINDOW_LENGTH_CAP ? length : WINDOW_LENGTH_CAP);
}

// The rest of window_step, once symbol n is recorded: drop symbols from the old end while
// the cost test reaches the limit, then store L. Returns the number of tests.
template <WindowRings Rings>
inline std::uint32_t window_advance(Rings& rings, Window& window, std::uint32_t n) {
  const std::uint32_t cost_low = rings.cum()[n & rings.mask()];
  std::uint32_t tests = 0;
  std::uint32_t base = window.window_base;
  std::uint32_t start = window.window_start;
  while (n > start) {
    ++tests;
    if (window_test(rings, base, start, cost_low) < window.limit) break;
    base = start;
    ++start;
  }
  window.window_base = base;
  window.window_start = start;

  const std::uint32_t length = n - base;  // 1 <= L <= min(n, limit)
  assert(length >= 1 && length <= window.limit);
  if (length >= window.mxcl) window.mxcl = length;
  if (length <= window.mncl) window.mncl = length;
  window.window_sum += length;
  window.window_lengths[(n - 1) & window.lengths_mask] = stored_length(length);
  return tests;
}

namespace pass_detail {

// A pointer pair walking symbols n = next .. end - 1: start is the window's oldest symbol
// (window_base is start - 1 throughout, as in window_advance).
struct Chain {
  std::uint32_t start, next, end;
};

// One test of window_advance, with no branch: either the test stops the window at
// symbol n, which records L and moves on to n + 1, or it drops the oldest symbol. L is
// stored at every test; the one stored when n moves on is the last, and holds.
template <WindowRings Rings>
[[gnu::always_inline]] inline void chain_step(Rings& rings, std::uint16_t* piece, Chain& chain,
                                              std::uint32_t piece_begin, std::uint32_t limit) {
  const std::uint32_t n = chain.next, start = chain.start;
  const std::uint32_t v = window_test(rings, start - 1, start, rings.cum()[n & rings.mask()]);
  // 1 when the test stops the window (or there is nothing left to drop), as a number:
  // arithmetic on it stays free of branches
  const std::uint32_t stop = static_cast<std::uint32_t>(start >= n) | static_cast<std::uint32_t>(v < limit);
  piece[n - piece_begin] = static_cast<std::uint16_t>(n - start + 1);
  chain.next = n + stop;
  chain.start = start + (stop ^ 1u);
}

}  // namespace pass_detail

// The oldest symbol the window can hold at symbol n, from the code lengths alone: the
// first s with cost(s + 1 .. n) < limit. A symbol s before it fails the test at n
// (V >= cost(s + 1 .. n)), and so does every s before the window's start at n: each of
// those failed at some m <= n, and V only grows with n. So the first s from here on that
// passes is the window's start at n, as window_advance finds it from its own start.
// Searched among the limit - 1 symbols before n, where it lies, so that the true cost
// differences stay far below 2^32 and the wrapped ones equal them; they fall as s rises,
// so a binary search finds it. The rings must hold symbols n - limit + 1 .. n.
template <WindowRings Rings>
std::uint32_t earliest_start(Rings& rings, std::uint32_t n, std::uint32_t limit) {
  const std::uint32_t cost_low = rings.cum()[n & rings.mask()];
  std::uint32_t low = n > limit - 1 ? n - (limit - 1) : 1, high = n;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (cost_low - rings.cum()[middle & rings.mask()] < limit)
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

// A window that takes up the span at symbol n, writing into window_lengths: its figures
// count from n on, and advancing it from n gives the lengths of one window from the start.
// The rings must hold symbols n - limit - 1 .. n.
template <WindowRings Rings>
Window window_at(Rings& rings, std::uint32_t n, std::uint8_t* window_lengths, std::uint32_t limit = WINDOW_LIMIT,
                 std::uint32_t lengths_mask = 0xFFFFFFFFu) {
  Window window;
  window.limit = limit;
  window.window_start = earliest_start(rings, n, limit);
  window.window_base = window.window_start - 1;
  window.window_lengths = window_lengths;
  window.lengths_mask = lengths_mask;
  return window;
}

// The entries at..at + count - 1 of an array read as a ring of mask + 1 entries (all of
// them for a mask of all ones): body(pointer, offset, length) for the one or two runs of
// them that lie side by side in memory, `offset` counting from `at`.
template <class T, class Body>
inline void ring_runs(T* array, std::uint32_t mask, std::uint32_t at, std::uint32_t count, Body&& body) {
  const std::uint32_t slot = at & mask;
  const std::uint64_t to_end = std::uint64_t{mask} - slot + 1;
  const std::uint32_t first = to_end < count ? static_cast<std::uint32_t>(to_end) : count;
  body(array + slot, 0u, first);
  if (first < count) body(array, first, count - first);
}

namespace pass_detail {

// Symbols begin .. end - 1, at most PIECE_SIZE of them.
template <WindowRings Rings>
void advance_piece(Rings& rings, std::uint16_t* piece, Window& window, std::uint32_t begin, std::uint32_t end) {
  const std::uint32_t count = end - begin, limit = window.limit;
  assert(count <= PIECE_SIZE && PIECE_SIZE <= PIECE_SIZE_MAX && CHAINS >= 1 && CHAINS <= CHAINS_MAX);
  // Each test of a window waits on the one before and goes one of two ways at random, so
  // one window at a time spends its time in mispredicted branches. Split into CHAINS
  // parts, each started at earliest_start, the tests become straight-line code that
  // overlaps across chains; they give the same L as one window from the start.
  Chain chains[CHAINS_MAX];
  for (unsigned c = 0; c < CHAINS; ++c) {
    chains[c].next = begin + count * c / CHAINS;  // count * CHAINS fits easily
    chains[c].end = begin + count * (c + 1) / CHAINS;
    chains[c].start = c == 0 ? window.window_start : earliest_start(rings, chains[c].next, limit);
  }
  // fewer chains (only ever in the fuzz build): the rest empty, for the loop over them all
  for (unsigned c = CHAINS; c < CHAINS_MAX; ++c) chains[c] = Chain{};
  // each step moves n at most one on, so every chain can take `steps` steps unchecked
  for (;;) {
    std::uint32_t steps = chains[0].end - chains[0].next;
    for (unsigned c = 1; c < CHAINS; ++c) {
      const std::uint32_t left = chains[c].end - chains[c].next;
      steps = left < steps ? left : steps;
    }
    if (steps == 0) break;
    for (std::uint32_t k = 0; k < steps; ++k) {
#pragma GCC unroll 4
      for (unsigned c = 0; c < CHAINS; ++c) chain_step(rings, piece, chains[c], begin, limit);
    }
  }
  for (Chain& chain : chains)
    while (chain.next != chain.end) chain_step(rings, piece, chain, begin, limit);
  window.window_start = chains[CHAINS - 1].start;
  window.window_base = window.window_start - 1;

  // the piece's figures and stored lengths, in passes that the compiler vectorises
  std::uint32_t mncl = window.mncl, mxcl = window.mxcl;
  std::uint64_t window_sum = 0;
  ring_runs(window.window_lengths, window.lengths_mask, begin - 1, count,
            [&](std::uint8_t* stored, std::uint32_t offset, std::uint32_t length_count) {
              const std::uint16_t* const lengths = piece + offset;
              for (std::uint32_t k = 0; k < length_count; ++k) {
                const std::uint32_t length = lengths[k];
                mncl = length < mncl ? length : mncl;
                mxcl = length > mxcl ? length : mxcl;
                window_sum += length;
                stored[k] = stored_length(length);
              }
            });
  window.mncl = mncl;
  window.mxcl = mxcl;
  window.window_sum += window_sum;
}

}  // namespace pass_detail

// Moves the window on over symbols begin .. end - 1, recorded in the rings already, as
// window_advance would one at a time. The rings must hold symbols begin - limit - 1 ..
// end - 1.
template <WindowRings Rings>
void advance_span(Rings& rings, std::uint16_t* piece, Window& window, std::uint32_t begin, std::uint32_t end) {
  for (std::uint32_t at = begin, piece_end = begin; at < end; at = piece_end) {
    piece_end = block_end(at, end, PIECE_SIZE);
    if (piece_end - at >= CHAIN_MIN * CHAINS) {
      pass_detail::advance_piece(rings, piece, window, at, piece_end);
    } else {
      for (std::uint32_t n = at; n < piece_end; ++n) window_advance(rings, window, n);
    }
  }
}

}  // namespace reachback::coder

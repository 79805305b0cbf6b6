// The coding pass and the decodability window over rings of the caller's: the run codes
// through the static rings of coder.h, one input at a time; a caller that codes several
// inputs at once (the study) gives each its own rings, and a model lookup of its own.
//
// Read me first:
//  - Rings: a type with mask() (its size - 1, a power of two above the live span) and
//    cum() and worst(), the ring arrays. The entry of symbol n is at n & mask().
//  - The window's pieces keep their uncapped lengths in a scratch of PIECE_SIZE entries,
//    one per caller that advances a window at a time.
//  - A window can start at any symbol n from the code lengths alone (window_at): a span
//    of symbols can so be advanced in parts, each from its own start, with the same
//    lengths as one window from the start.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

#include "coder/coder.h"
#include "coder/step.h"
#include "model/model.h"

namespace reachback::coder {

// Symbols of a piece whose uncapped lengths wait in the scratch until the piece is done.
inline constexpr std::uint32_t PIECE_SIZE = 4096;
// Symbols coded ahead of their window steps; recording them must not lap the live window.
inline constexpr std::uint32_t BLOCK_SIZE = 4096;
static_assert(WINDOW_LIMIT <= UINT16_MAX, "a piece keeps L in 16 bits");

// The run's rings: the static ones.
struct StaticRings {
  static constexpr std::uint32_t mask() { return RING_MASK; }
  static std::uint32_t* cum() { return cum_cost_ring; }
  static std::uint32_t* worst() { return worst_cost_ring; }
};

// Rings of a caller's own, of `size` entries each (a power of two), on the heap.
class OwnRings {
 public:
  explicit OwnRings(std::uint32_t size)
      : mask_(size - 1), cum_(new std::uint32_t[size]), worst_(new std::uint32_t[size]) {
    assert(size != 0 && (size & (size - 1)) == 0);
  }
  std::uint32_t mask() const { return mask_; }
  std::uint32_t* cum() { return cum_.get(); }
  std::uint32_t* worst() { return worst_.get(); }

 private:
  std::uint32_t mask_;
  std::unique_ptr<std::uint32_t[]> cum_, worst_;
};

template <class Rings>
inline void record(Rings& rings, std::uint32_t n, std::uint32_t cost_low, std::uint32_t worst_cost) {
  rings.cum()[n & rings.mask()] = cost_low;
  rings.worst()[n & rings.mask()] = worst_cost;
}

template <class Rings>
inline void begin_window(Rings& rings, Window& window, std::uint8_t* window_lengths) {
  record(rings, 0, 0, 0);
  window = Window{};
  window.window_lengths = window_lengths;
}

// The stop test's V = worst(base) + cost(start+1 .. n), for cost_low the ring's entry of
// n. Wraps modulo 2^32 on purpose: cost_low may have wrapped since entry start, yet the
// true V is at most 24,575. The window stops when V < WINDOW_LIMIT.
template <class Rings>
inline std::uint32_t window_test(Rings& rings, std::uint32_t base, std::uint32_t start, std::uint32_t cost_low) {
  return rings.worst()[base & rings.mask()] + cost_low - rings.cum()[start & rings.mask()];
}

// L as window_lengths holds it.
inline std::uint8_t stored_length(std::uint32_t length) {
  return static_cast<std::uint8_t>(length <= WINDOW_LENGTH_CAP ? length : WINDOW_LENGTH_CAP);
}

// The rest of window_step, once symbol n is recorded: drop symbols from the old end while
// the cost test reaches the limit, then store L. Returns the number of tests.
template <class Rings>
inline std::uint32_t window_advance(Rings& rings, Window& window, std::uint32_t n) {
  const std::uint32_t cost_low = rings.cum()[n & rings.mask()];
  std::uint32_t tests = 0;
  std::uint32_t base = window.window_base;
  std::uint32_t start = window.window_start;
  while (n > start) {
    ++tests;
    if (window_test(rings, base, start, cost_low) < WINDOW_LIMIT) break;
    base = start;
    ++start;
  }
  window.window_base = base;
  window.window_start = start;

  const std::uint32_t length = n - base;  // 1 <= L <= min(n, WINDOW_LIMIT)
  assert(length >= 1 && length <= WINDOW_LIMIT);
  if (length >= window.mxcl) window.mxcl = length;
  if (length <= window.mncl) window.mncl = length;
  window.window_sum += length;
  window.window_lengths[n - 1] = stored_length(length);
  return tests;
}

namespace pass_detail {

// Symbols of a piece split into this many chains, each advanced by its own pointer pair.
inline constexpr unsigned CHAINS = 4;
// A piece shorter than this goes as one window: splitting it would cost more than it saves.
inline constexpr std::uint32_t CHAIN_MIN = 256;

// A pointer pair walking symbols n = next .. end - 1: start is the window's oldest symbol
// (window_base is start - 1 throughout, as in window_advance).
struct Chain {
  std::uint32_t start, next, end;
};

// One test of window_advance, with no branch: either the test stops the window at
// symbol n, which records L and moves on to n + 1, or it drops the oldest symbol. L is
// stored at every test; the one stored when n moves on is the last, and holds.
template <class Rings>
[[gnu::always_inline]] inline void chain_step(Rings& rings, std::uint16_t* piece, Chain& chain,
                                              std::uint32_t piece_begin) {
  const std::uint32_t n = chain.next, start = chain.start;
  const std::uint32_t v = window_test(rings, start - 1, start, rings.cum()[n & rings.mask()]);
  // 1 when the test stops the window (or there is nothing left to drop), as a number:
  // arithmetic on it stays free of branches
  const std::uint32_t stop = static_cast<std::uint32_t>(start >= n) | static_cast<std::uint32_t>(v < WINDOW_LIMIT);
  piece[n - piece_begin] = static_cast<std::uint16_t>(n - start + 1);
  chain.next = n + stop;
  chain.start = start + (stop ^ 1u);
}

}  // namespace pass_detail

// The oldest symbol the window can hold at symbol n, from the code lengths alone: the
// first s with cost(s + 1 .. n) < WINDOW_LIMIT. A symbol s before it fails the test at n
// (V >= cost(s + 1 .. n)), and so does every s before the window's start at n: each of
// those failed at some m <= n, and V only grows with n. So the first s from here on that
// passes is the window's start at n, as window_advance finds it from its own start.
// Searched among the WINDOW_LIMIT - 1 symbols before n, where it lies, so that the true
// cost differences stay far below 2^32 and the wrapped ones equal them; they fall as s
// rises, so a binary search finds it. The rings must hold symbols n - 8191 .. n.
template <class Rings>
std::uint32_t earliest_start(Rings& rings, std::uint32_t n) {
  const std::uint32_t cost_low = rings.cum()[n & rings.mask()];
  std::uint32_t low = n > WINDOW_LIMIT - 1 ? n - (WINDOW_LIMIT - 1) : 1, high = n;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (cost_low - rings.cum()[middle & rings.mask()] < WINDOW_LIMIT)
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

// A window that takes up the span at symbol n, writing into window_lengths: its figures
// count from n on, and advancing it from n gives the lengths of one window from the start.
// The rings must hold symbols n - 8193 .. n.
template <class Rings>
Window window_at(Rings& rings, std::uint32_t n, std::uint8_t* window_lengths) {
  Window window;
  window.window_start = earliest_start(rings, n);
  window.window_base = window.window_start - 1;
  window.window_lengths = window_lengths;
  return window;
}

namespace pass_detail {

// Symbols begin .. end - 1, at most PIECE_SIZE of them.
template <class Rings>
void advance_piece(Rings& rings, std::uint16_t* piece, Window& window, std::uint32_t begin, std::uint32_t end) {
  const std::uint32_t count = end - begin;
  // Each test of a window waits on the one before and goes one of two ways at random, so
  // one window at a time spends its time in mispredicted branches. Split into CHAINS
  // parts, each started at earliest_start, the tests become straight-line code that
  // overlaps across chains; they give the same L as one window from the start.
  Chain chains[CHAINS];
  for (unsigned c = 0; c < CHAINS; ++c) {
    chains[c].next = begin + count * c / CHAINS;  // count * CHAINS fits easily
    chains[c].end = begin + count * (c + 1) / CHAINS;
    chains[c].start = c == 0 ? window.window_start : earliest_start(rings, chains[c].next);
  }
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
      for (unsigned c = 0; c < CHAINS; ++c) chain_step(rings, piece, chains[c], begin);
    }
  }
  for (Chain& chain : chains)
    while (chain.next != chain.end) chain_step(rings, piece, chain, begin);
  window.window_start = chains[CHAINS - 1].start;
  window.window_base = window.window_start - 1;

  // the piece's figures and stored lengths, in one pass that the compiler vectorises
  std::uint32_t mncl = window.mncl, mxcl = window.mxcl;
  std::uint64_t window_sum = 0;
  std::uint8_t* const stored = window.window_lengths + (begin - 1);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t length = piece[k];
    mncl = length < mncl ? length : mncl;
    mxcl = length > mxcl ? length : mxcl;
    window_sum += length;
    stored[k] = stored_length(length);
  }
  window.mncl = mncl;
  window.mxcl = mxcl;
  window.window_sum += window_sum;
}

}  // namespace pass_detail

// Moves the window on over symbols begin .. end - 1, recorded in the rings already, as
// window_advance would one at a time. The rings must hold symbols begin - 8193 .. end - 1.
template <class Rings>
void advance_span(Rings& rings, std::uint16_t* piece, Window& window, std::uint32_t begin, std::uint32_t end) {
  for (std::uint32_t at = begin, piece_end = begin; at < end; at = piece_end) {
    piece_end = block_end(at, end, PIECE_SIZE);
    if (piece_end - at >= pass_detail::CHAIN_MIN * pass_detail::CHAINS) {
      pass_detail::advance_piece(rings, piece, window, at, piece_end);
    } else {
      for (std::uint32_t n = at; n < piece_end; ++n) window_advance(rings, window, n);
    }
  }
}

// What a model gives the coding pass for coded position i: the interval of its symbol in
// its own context, and the context's worst cost.
struct Lookup {
  model::Interval interval;
  std::uint32_t worst_cost;
};

// The coding pass over `coded` positions with `lookup(i)` as the model and the window
// kept in `rings`, into the caller's entropy_codes and window_lengths (room for `coded`
// entries each). Returns the window's figures, with the summed cost in total_cost.
struct Coded {
  std::uint64_t total_cost = 0;
  Window window;
};
template <class Rings, class Model>
Coded code_into(Rings& rings, std::uint16_t* piece, const Model& lookup, std::uint32_t coded,
                std::uint32_t* entropy_codes, std::uint8_t* window_lengths) {
  // a block must not lap the live window
  assert(std::min(coded, BLOCK_SIZE) + WINDOW_LIVE <= rings.mask() + 1);
  Coded out;
  begin_window(rings, out.window, window_lengths);
  std::uint64_t total_cost = 0;
  std::uint32_t coder_state = START_STATE;
  for (std::uint32_t begin = 0, end = 0; begin < coded; begin = end) {
    end = block_end(begin, coded, BLOCK_SIZE);
    // code the block and record it in the rings: nothing here waits on the window's
    // hard-to-predict branches, so the scattered reads of the model overlap
    for (std::uint32_t i = begin; i < end; ++i) {
      const Lookup at = lookup(i);
      assert(at.interval.width >= 1);  // every coded symbol was counted in its own context
      total_cost += static_cast<std::uint32_t>(model::cost_of(at.interval.width));
      coder_state = forward_step(coder_state, at.interval);
      entropy_codes[i] = coder_state;
      record(rings, i + 1, static_cast<std::uint32_t>(total_cost), at.worst_cost);
    }
    // then the window steps of the block. The step of symbol n reads only the entries
    // window_base .. n (at least n - 8193), which hold the same values whether or not
    // the symbols after n are recorded yet: those land on entries of symbols at least
    // the ring's size - BLOCK_SIZE back, long out of the window.
    advance_span(rings, piece, out.window, begin + 1, end + 1);
  }
  out.total_cost = total_cost;
  return out;
}

// The coding pass over an input of input_size bytes, with `lookup(i)` as the model and
// the window kept in `rings`: the two heap blocks, the states, the lengths and the
// figures, as coding_pass describes them.
template <class Rings, class Model>
CodingResult coding_pass_with(Rings& rings, std::uint16_t* piece, const Model& lookup, std::uint32_t input_size) {
  CodingResult result;
  // room for input_size entries; malloc(0) may give a null pointer, which is no failure
  auto allocate = [&](auto& block, const char* name) {
    using T = std::remove_reference_t<decltype(block[0])>;
    const std::uint64_t size = std::uint64_t{input_size} * sizeof(T);
    block.reset(static_cast<T*>(std::malloc(static_cast<std::size_t>(size))));
    if (block != nullptr || input_size == 0) return true;
    result.failed_block = name;
    result.failed_size = size;
    return false;
  };
  if (!allocate(result.entropy_codes, "entropy_codes") || !allocate(result.window_lengths, "window_lengths"))
    return result;
  const std::uint32_t coded = model::coded_count(input_size);
  const Coded out = code_into(rings, piece, lookup, coded, result.entropy_codes.get(), result.window_lengths.get());
  result.coded_count = coded;
  result.total_cost = out.total_cost;
  result.mncl = out.window.mncl;
  result.mxcl = out.window.mxcl;
  result.window_sum = out.window.window_sum;
  return result;
}

}  // namespace reachback::coder

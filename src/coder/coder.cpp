#include "coder/coder.h"

#include <cassert>
#include <cstdlib>

#include "model/model.h"

namespace reachback::coder {

std::uint32_t cum_cost_ring[RING_SIZE];
std::uint32_t worst_cost_ring[RING_SIZE];

// Kept out of line: outside the true symbol's interval is the rare path (a mismatch).
[[gnu::noinline]] std::uint8_t decode_at(const std::uint8_t* input_buffer, std::uint32_t q, std::uint32_t value) {
  return model::find_symbol(input_buffer[q + 2], input_buffer[q + 1], value);
}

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

// The stop test's V = worst(base) + cost(start+1 .. n), for cost_low the ring's entry of
// n. Wraps modulo 2^32 on purpose: cost_low may have wrapped since entry start, yet the
// true V is at most 24,575. The window stops when V < WINDOW_LIMIT.
inline std::uint32_t window_test(std::uint32_t base, std::uint32_t start, std::uint32_t cost_low) {
  return worst_cost_ring[base & RING_MASK] + cost_low - cum_cost_ring[start & RING_MASK];
}

// L as window_lengths holds it.
inline std::uint8_t stored_length(std::uint32_t length) {
  return static_cast<std::uint8_t>(length <= WINDOW_LENGTH_CAP ? length : WINDOW_LENGTH_CAP);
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
    if (window_test(base, start, cost_low) < WINDOW_LIMIT) break;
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

}  // namespace

std::uint32_t window_step(Window& window, std::uint32_t n, std::uint32_t cost_low,
                          std::uint32_t worst_cost) {
  window_record(n, cost_low, worst_cost);
  return window_advance(window, n);
}

// ---- The window over a span of recorded symbols

namespace {

// Symbols of a piece split into this many chains, each advanced by its own pointer pair.
constexpr unsigned CHAINS = 4;
// A piece shorter than this goes as one window: splitting it would cost more than it saves.
constexpr std::uint32_t CHAIN_MIN = 256;
// Symbols per piece: their uncapped L wait here until the piece is done.
constexpr std::uint32_t PIECE_SIZE = 4096;
std::uint16_t piece_lengths[PIECE_SIZE];  // L <= WINDOW_LIMIT
static_assert(WINDOW_LIMIT <= UINT16_MAX);

// A pointer pair walking symbols n = next .. end - 1: start is the window's oldest symbol
// (window_base is start - 1 throughout, as in window_advance).
struct Chain {
  std::uint32_t start, next, end;
};

// One test of window_advance, with no branch: either the test stops the window at
// symbol n, which records L and moves on to n + 1, or it drops the oldest symbol. L is
// stored at every test; the one stored when n moves on is the last, and holds.
[[gnu::always_inline]] inline void chain_step(Chain& chain, std::uint32_t piece_begin) {
  const std::uint32_t n = chain.next, start = chain.start;
  const std::uint32_t v = window_test(start - 1, start, cum_cost_ring[n & RING_MASK]);
  // 1 when the test stops the window (or there is nothing left to drop), as a number:
  // arithmetic on it stays free of branches
  const std::uint32_t stop = static_cast<std::uint32_t>(start >= n) | static_cast<std::uint32_t>(v < WINDOW_LIMIT);
  piece_lengths[n - piece_begin] = static_cast<std::uint16_t>(n - start + 1);
  chain.next = n + stop;
  chain.start = start + (stop ^ 1u);
}

// The oldest symbol the window can hold at symbol n, from the code lengths alone: the
// first s with cost(s + 1 .. n) < WINDOW_LIMIT. A symbol s before it fails the test at n
// (V >= cost(s + 1 .. n)), and so does every s before the window's start at n: each of
// those failed at some m <= n, and V only grows with n. So the first s from here on that
// passes is the window's start at n, as window_advance finds it from its own start.
// Searched among the WINDOW_LIMIT - 1 symbols before n, where it lies, so that the true
// cost differences stay far below 2^32 and the wrapped ones equal them; they fall as s
// rises, so a binary search finds it.
std::uint32_t earliest_start(std::uint32_t n) {
  const std::uint32_t cost_low = cum_cost_ring[n & RING_MASK];
  std::uint32_t low = n > WINDOW_LIMIT - 1 ? n - (WINDOW_LIMIT - 1) : 1, high = n;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (cost_low - cum_cost_ring[middle & RING_MASK] < WINDOW_LIMIT)
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

// Symbols begin .. end - 1, at most PIECE_SIZE of them.
void advance_piece(Window& window, std::uint32_t begin, std::uint32_t end) {
  const std::uint32_t count = end - begin;
  // Each test of a window waits on the one before and goes one of two ways at random, so
  // one window at a time spends its time in mispredicted branches. Split into CHAINS
  // parts, each started at earliest_start, the tests become straight-line code that
  // overlaps across chains; they give the same L as one window from the start.
  Chain chains[CHAINS];
  for (unsigned c = 0; c < CHAINS; ++c) {
    chains[c].next = begin + count * c / CHAINS;  // count * CHAINS fits easily
    chains[c].end = begin + count * (c + 1) / CHAINS;
    chains[c].start = c == 0 ? window.window_start : earliest_start(chains[c].next);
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
      for (unsigned c = 0; c < CHAINS; ++c) chain_step(chains[c], begin);
    }
  }
  for (Chain& chain : chains)
    while (chain.next != chain.end) chain_step(chain, begin);
  window.window_start = chains[CHAINS - 1].start;
  window.window_base = window.window_start - 1;

  // the piece's figures and stored lengths, in one pass that the compiler vectorises
  std::uint32_t mncl = window.mncl, mxcl = window.mxcl;
  std::uint64_t window_sum = 0;
  std::uint8_t* const stored = window.window_lengths + (begin - 1);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t length = piece_lengths[k];
    mncl = length < mncl ? length : mncl;
    mxcl = length > mxcl ? length : mxcl;
    window_sum += length;
    stored[k] = stored_length(length);
  }
  window.mncl = mncl;
  window.mxcl = mxcl;
  window.window_sum += window_sum;
}

}  // namespace

void window_advance_span(Window& window, std::uint32_t begin, std::uint32_t end) {
  for (std::uint32_t piece = begin, piece_end = begin; piece < end; piece = piece_end) {
    piece_end = block_end(piece, end, PIECE_SIZE);
    if (piece_end - piece >= CHAIN_MIN * CHAINS) {
      advance_piece(window, piece, piece_end);
    } else {
      for (std::uint32_t n = piece; n < piece_end; ++n) window_advance(window, n);
    }
  }
}

// ---- Coding pass

// Symbols coded ahead of the window; recording them must not overwrite a live entry.
constexpr std::uint32_t BLOCK_SIZE = 4096;
static_assert(BLOCK_SIZE + WINDOW_LIVE <= RING_SIZE, "a block must not lap the live window");

CodingResult coding_pass(const std::uint8_t* input_buffer, std::uint32_t input_size) {
  CodingResult result;
  if (!allocate_block(result.entropy_codes, input_size, "entropy_codes", result) ||
      !allocate_block(result.window_lengths, input_size, "window_lengths", result))
    return result;
  Window window;
  window_begin(window, result.window_lengths.get());

  const std::uint32_t coded_end = model::coded_count(input_size);
  std::uint32_t* const entropy_codes = result.entropy_codes.get();
  std::uint64_t total_cost = 0;
  std::uint32_t coder_state = START_STATE;
  for (std::uint32_t begin = 0, end = 0; begin < coded_end; begin = end) {
    end = block_end(begin, coded_end, BLOCK_SIZE);
    // code the block and record it in the rings: nothing here waits on the window's
    // hard-to-predict branches, so the scattered reads of freq_table overlap
    for (std::uint32_t i = begin; i < end; ++i) {
      const std::uint8_t symbol = input_buffer[i];
      const std::uint8_t next1 = input_buffer[i + 1];
      const std::uint8_t next2 = input_buffer[i + 2];
      const model::Interval interval = model::symbol_interval(next2, next1, symbol);
      assert(interval.width >= 1);  // every coded symbol was counted in its own context
      total_cost += static_cast<std::uint32_t>(model::cost_of(interval.width));
      coder_state = forward_step(coder_state, interval);
      entropy_codes[i] = coder_state;
      window_record(i + 1, static_cast<std::uint32_t>(total_cost),
                    model::worst_cost_table[model::context_index(next2, next1)]);
    }
    // then the window steps of the block. The step of symbol n reads only the entries
    // window_base .. n (at least n - 8193), which hold the same values whether or not
    // the symbols after n are recorded yet: those land on entries of symbols at least
    // RING_SIZE - BLOCK_SIZE back, long out of the window.
    window_advance_span(window, begin + 1, end + 1);
  }
  result.coded_count = coded_end;
  result.total_cost = total_cost;
  result.mncl = window.mncl;
  result.mxcl = window.mxcl;
  result.window_sum = window.window_sum;
  return result;
}

}  // namespace reachback::coder

// The coding pass, for every caller: the run codes through the static rings of coder.h,
// one input at a time, with a 32-bit state; the study codes many inputs at once, each
// through rings of its own, with states of any width, and a large one with the phases of
// every block shared out over a team.
//
// Read me first:
//  - One pass, two ways of running its blocks: a serial executor codes, records and
//    advances each block in one thread (the run); a team's executor runs a pipeline in
//    which the state recurrence of one block, the model lookups of the next and the
//    window of the one before go side by side.
//  - After each complete block (its states and window lengths written) the pass runs
//    what its caller hands it (the study's reach), in the same thread or on the team.
//  - The window itself is coder/window.h's.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "coder/coder.h"
#include "coder/sizes.h"
#include "coder/step.h"
#include "coder/window.h"
#include "model/model.h"

namespace reachback::coder {

// ---- Coding pass

// What a model gives the coding pass for coded position i: the interval of its symbol in
// its own context, and the context's worst cost.
struct Lookup {
  model::Interval interval;
  std::uint32_t worst_cost;
};

// The state rule (NarrowState, ShortState, WideState: its steps and the cost of a width)
// and the window's limit of one pass.
template <class State>
struct Coding {
  State state;
  std::uint32_t limit = WINDOW_LIMIT;
};

// Where a pass writes the state and the window length of position i: entry i & mask of
// each array. The run keeps every position's (mask all ones); the study a ring of a power
// of two entries, which it reads block by block in what runs after each. A serial pass
// codes nothing of block b + 1 before block b's after is done: the ring must hold one
// block. A team's pipeline writes blocks b + 1 .. b + 3 beside block b's after: four.
template <class Word>
struct Written {
  Word* entropy_codes;
  std::uint8_t* window_lengths;
  std::uint32_t mask = 0xFFFFFFFFu;
};

// The figures of a pass: the summed cost (cost units) and the window's.
struct PassFigures {
  std::uint64_t total_cost = 0;
  Window window;
};

// What a pass runs once a block is complete, its states and its window lengths written:
// count(b) items of block b, item k run as run(b, k, member) (in one thread, at once; on a
// team, beside the next step's phases). Nothing, by default.
struct NothingAfter {
  std::size_t count(std::uint32_t) const { return 0; }
  void run(std::uint32_t, std::size_t, unsigned) const {}
};

// How a pass runs its blocks: one thread, with the window's scratch of PIECE_SIZE_MAX entries.
template <class After = NothingAfter>
struct SerialBlocks {
  std::uint16_t* piece;
  After after{};
};
template <class T>
inline constexpr bool is_serial = false;
template <class After>
inline constexpr bool is_serial<SerialBlocks<After>> = true;

// How a pass runs its blocks on a team: for_each(count, body) calls body(item, member) for
// every item in [0, count), spread over the team's members, and returns once all are
// done; piece(member) is that member's window scratch. The pass works in the team's
// rings and in `intervals` and `costs`, each with room for 2 * block entries.
template <class T>
concept TeamRunner = requires(T& team, std::size_t count, unsigned member) {
  team.for_each(count, [](std::size_t, unsigned) {});
  { team.piece(member) } -> std::same_as<std::uint16_t*>;
};
template <TeamRunner Team, class After = NothingAfter>
struct TeamBlocks {
  Team& team;
  std::uint32_t block;  // symbols per block
  model::Interval* intervals;
  std::uint32_t* costs;
  After after{};
};

// Ring entries a pass needs: a block recorded ahead of its window (serial), or three
// blocks side by side (a team's pipeline), beside the live window. After a team's block
// is complete its caller has it for one more step: what it keeps of the blocks must
// span five of them.
constexpr std::uint32_t ring_entries_for(std::uint32_t ahead, std::uint32_t limit) {
  return ahead + window_live(limit) + 1;
}

namespace pass_detail {

// The serial pass, block by block: code the block and record it in the rings, with
// nothing waiting on the window's hard-to-predict branches, so that the scattered reads
// of the model overlap; then the window steps of the block; then what comes after it.
// The step of symbol n reads only the entries window_base .. n, which hold the same
// values whether or not the symbols after n are recorded yet: those land on entries of
// symbols at least the ring's size - BLOCK_SIZE back, long out of the window.
template <class State, WindowRings Rings, class Model, class After>
PassFigures code_serially(const Coding<State>& coding, Rings& rings, SerialBlocks<After> blocks, const Model& lookup,
                          std::uint32_t coded, const Written<typename State::Word>& written) {
  // the run's static rings are checked at compile time (coder.h); the study's are its own
  assert(BLOCK_SIZE >= 1 && BLOCK_SIZE <= BLOCK_SIZE_MAX);
  assert(std::min(coded, BLOCK_SIZE) + window_live(coding.limit) <= rings.mask() + 1);
  PassFigures out;
  reset_window(rings, out.window, written.window_lengths, coding.limit, written.mask);
  std::uint64_t total_cost = 0;
  typename State::Word coder_state = coding.state.start();
  for (std::uint32_t begin = 0, end = 0; begin < coded; begin = end) {
    end = block_end(begin, coded, BLOCK_SIZE);
    for (std::uint32_t i = begin; i < end; ++i) {
      const Lookup at = lookup(i);
      assert(at.interval.width >= 1);  // every coded symbol was counted in its own context
      total_cost += static_cast<std::uint32_t>(coding.state.cost_of(at.interval.width));
      coder_state = coding.state.forward(coder_state, at.interval);
      written.entropy_codes[i & written.mask] = coder_state;
      record_symbol(rings, i + 1, static_cast<std::uint32_t>(RING_COST_BASE + total_cost), at.worst_cost);
    }
    advance_span(rings, blocks.piece, out.window, begin + 1, end + 1);
    const std::uint32_t block = begin / BLOCK_SIZE;
    for (std::size_t item = 0, items = blocks.after.count(block); item < items; ++item) blocks.after.run(block, item, 0);
  }
  out.total_cost = total_cost;
  return out;
}

// A part's window figures, added up after the block: mncl, mxcl and the sum do not
// depend on the order in which the parts are done.
struct PartFigures {
  std::uint32_t mncl = 0xFFFFFFFFu, mxcl = 0;
  std::uint64_t window_sum = 0;
};

// The team's pass: a pipeline over blocks b = 0, 1, ...; in step b the team runs, side by
// side, the state recurrence of block b (the one step that goes symbol by symbol), the
// lookups of block b + 1 (intervals, costs, worst costs into the rings, and the first
// touch of its pages of states and lengths), the window of block b - 1 (in parts, each
// from its own start) and what comes after block b - 2, which is complete. Block b's
// recurrence writes the cum ring entries of its symbols and reads its intervals; the
// lookups write block b + 1's intervals (the other half of the buffers) and its worst
// entries; the window reads blocks up to b - 1 and the live window before it. Three
// blocks and the live window fit the rings, so no entry is written while another part
// still reads it.
template <class State, WindowRings Rings, class Model, TeamRunner Team, class After>
PassFigures code_on_team(const Coding<State>& coding, Rings& rings, TeamBlocks<Team, After> blocks,
                         const Model& lookup, std::uint32_t coded, const Written<typename State::Word>& written) {
  const std::uint32_t block = blocks.block;
  assert(block % TEAM_PART == 0 && block / TEAM_PART <= TEAM_PARTS_MAX);
  assert(3 * block + window_live(coding.limit) <= rings.mask() + 1);
  PassFigures out;
  reset_window(rings, out.window, written.window_lengths, coding.limit, written.mask);
  const std::uint32_t block_count = (coded + block - 1) / block;
  std::uint64_t total_cost = 0;
  typename State::Word coder_state = coding.state.start();
  PartFigures parts[TEAM_PARTS_MAX];

  auto lookups = [&](std::uint32_t b, std::uint32_t part) {
    const std::uint32_t first = b * block, from = first + part * TEAM_PART, to = block_end(from, coded, TEAM_PART);
    // the half of the buffers of block b: entry i - first
    model::Interval* const intervals = blocks.intervals + std::size_t{b & 1} * block;
    std::uint32_t* const costs = blocks.costs + std::size_t{b & 1} * block;
    for (std::uint32_t i = from; i < to; ++i) {
      const Lookup at = lookup(i);
      assert(at.interval.width >= 1);
      intervals[i - first] = at.interval;
      costs[i - first] = static_cast<std::uint32_t>(coding.state.cost_of(at.interval.width));
      rings.worst()[(i + 1) & rings.mask()] = at.worst_cost;
    }
    ring_runs(written.entropy_codes, written.mask, from, to - from,
              [](auto* run, std::uint32_t, std::uint32_t count) { std::fill(run, run + count, 0); });
    ring_runs(written.window_lengths, written.mask, from, to - from,
              [](auto* run, std::uint32_t, std::uint32_t count) { std::fill(run, run + count, 0); });
  };
  auto recurrence = [&](std::uint32_t b) {
    const std::uint32_t from = b * block, to = block_end(from, coded, block);
    const model::Interval* const intervals = blocks.intervals + std::size_t{b & 1} * block;
    const std::uint32_t* const costs = blocks.costs + std::size_t{b & 1} * block;
    for (std::uint32_t i = from; i < to; ++i) {
      coder_state = coding.state.forward(coder_state, intervals[i - from]);
      written.entropy_codes[i & written.mask] = coder_state;
      total_cost += costs[i - from];
      rings.cum()[(i + 1) & rings.mask()] = static_cast<std::uint32_t>(RING_COST_BASE + total_cost);
    }
  };
  auto window_part = [&](std::uint32_t b, std::uint32_t part, unsigned member) {
    // symbols n = i + 1 of the block's positions
    const std::uint32_t from = b * block + part * TEAM_PART + 1;
    const std::uint32_t to = block_end(from, coded + 1, TEAM_PART);
    Window window = window_at(rings, from, written.window_lengths, coding.limit, written.mask);
    advance_span(rings, blocks.team.piece(member), window, from, to);
    parts[part] = {window.mncl, window.mxcl, window.window_sum};
  };
  auto parts_of = [&](std::uint32_t b) { return (block_end(b * block, coded, block) - b * block + TEAM_PART - 1) / TEAM_PART; };

  for (std::uint32_t step = 0; step <= block_count + 2; ++step) {
    // step s: recurrence of block s - 1, lookups of block s, window of block s - 2, and
    // what comes after block s - 3
    const bool recurs = step >= 1 && step <= block_count;
    const std::uint32_t looked = step < block_count ? parts_of(step) : 0;
    const std::uint32_t windowed = step >= 2 && step - 2 < block_count ? parts_of(step - 2) : 0;
    const std::size_t after = step >= 3 ? blocks.after.count(step - 3) : 0;
    const std::size_t items = (recurs ? 1 : 0) + std::size_t{looked} + windowed + after;
    // the recurrence first, the one long item; then what comes after, in large items;
    // the small parts of the lookups and the window last, to fill the step's end
    blocks.team.for_each(items, [&](std::size_t item, unsigned member) {
      if (recurs && item == 0) return recurrence(step - 1);
      const std::size_t k = item - (recurs ? 1 : 0);
      if (k < after) return blocks.after.run(step - 3, k, member);
      if (k < after + looked) return lookups(step, static_cast<std::uint32_t>(k - after));
      window_part(step - 2, static_cast<std::uint32_t>(k - after - looked), member);
    });
    for (std::uint32_t part = 0; part < windowed; ++part) {
      out.window.mncl = std::min(out.window.mncl, parts[part].mncl);
      out.window.mxcl = std::max(out.window.mxcl, parts[part].mxcl);
      out.window.window_sum += parts[part].window_sum;
    }
  }
  out.total_cost = total_cost;
  return out;
}

}  // namespace pass_detail

// The coding pass over `coded` positions with `lookup(i)` as the model, the state rule
// and the window's limit of `coding`, and the window kept in `rings`, into the caller's
// arrays of states and window lengths (`written`). `blocks` says how the
// blocks run: SerialBlocks in one thread, TeamBlocks on a team, and what comes after
// each. Same states, lengths and figures either way.
template <class State, WindowRings Rings, class Model, class Blocks>
PassFigures code_into(const Coding<State>& coding, Rings& rings, Blocks blocks, const Model& lookup,
                      std::uint32_t coded, const Written<typename State::Word>& written) {
  if constexpr (is_serial<Blocks>)
    return pass_detail::code_serially(coding, rings, blocks, lookup, coded, written);
  else
    return pass_detail::code_on_team(coding, rings, blocks, lookup, coded, written);
}

// The run's coding pass over an input of input_size bytes, with `lookup(i)` as the model:
// the two heap blocks, the states, the lengths and the figures, as coding_pass describes
// them.
template <WindowRings Rings, class Model>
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
  const PassFigures out =
      code_into(Coding<NarrowState>{}, rings, SerialBlocks<>{piece}, lookup, coded,
                Written<std::uint32_t>{result.entropy_codes.get(), result.window_lengths.get()});
  result.coded_count = coded;
  result.total_cost = out.total_cost;
  result.mncl = out.window.mncl;
  result.mxcl = out.window.mxcl;
  result.window_sum = out.window.window_sum;
  return result;
}

}  // namespace reachback::coder

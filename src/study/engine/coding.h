// The coding of a file for the study: its model at one order, then its states and window
// for one state width, through the coder's own pass — on the member alone, or with the
// phases shared out over whichever members help.
//
// Read me first:
//  - The states, lengths and figures are the run's: the same pass (coder::code_into) with
//    the study's model as its lookup.
//  - The pass writes every position's step record into a ring, and hands each complete
//    block to what comes after (the reach), which steps through those records and the
//    sums of the window's rings without asking the model again.
//  - The model is counted once per order and normalised onto the scale of each width
//    that the file's pairs ask for (the run's 32 bits, or a narrower state's own), one
//    after another: the counts stay.
//  - Shared, the model is marked in parts (whoever runs them): the model is the same for
//    any number of them. The pass runs as the coder's pipeline.
//  - A shortage of memory is a false result.
#pragma once

#include <cstdint>

#include "coder/pass.h"
#include "study/engine/scheduler.h"
#include "study/engine/workspace.h"

namespace reachback::study {

// What a pass yields beside the states and lengths.
struct Coded {
  std::uint64_t total_cost = 0;  // cost units
  std::uint32_t mncl = 0xFFFFFFFFu, mxcl = 0;
  std::uint64_t window_sum = 0;
};

// What runs once a block of a pass is complete (the reach of its lines): items(b) items
// of block b, item k as run(b, k, member): at once in one thread, or beside the pass's
// next phases on a team.
struct AfterBlock {
  void* context = nullptr;
  std::size_t (*count)(void* context, std::uint32_t block) = nullptr;
  void (*run)(void* context, std::uint32_t block, std::size_t item, unsigned member) = nullptr;
};

// ---- The model's scale

// The scale of the model that a state of `state_bits` codes on: the run's 32 bits for 32
// and more, as many bits as the state below.
inline unsigned model_scale(unsigned state_bits) { return state_bits < 32 ? state_bits : 32; }

// ---- Alone

// The model of the file at `order`, counted; scale_model() then normalises it for each
// width in turn.
bool build_model(FileWork& alone, const std::uint8_t* input, std::uint32_t coded, unsigned order);
// The model's records onto the scale of a state of `state_bits`, unless they are on it.
void scale_model(FileWork& alone, unsigned state_bits);

// Symbols per block of a pass alone: the coder's serial blocks (the size itself, bound by
// reference, which the fuzz build tunes).
inline constexpr const std::uint32_t& ALONE_BLOCK = coder::BLOCK_SIZE;

// Codes the file with `state` (NarrowState, ShortState or WideState) into alone.lines (every
// position's states and lengths when `keep`, else a ring of one block), writing every
// position's step record into alone.records and running `after` on each complete block
// of ALONE_BLOCK. The rings then hold, after block b, its lines and the records and sums
// of the cap positions before it. Needs build_model first; `piece` is the window's scratch.
template <class State>
bool code_alone(const State& state, FileWork& alone, const std::uint8_t* input, std::uint32_t coded, std::uint32_t cap,
                bool keep, std::uint16_t* piece, const AfterBlock& after, Coded& out);

// ---- Shared

// The member that studies a file (its leader), the scheduler whose idle members help it,
// and every member's buffers, each helper's scratch among them.
struct Team {
  Scheduler& scheduler;
  unsigned leader;
  Members& members;
};

bool build_model(Shared& shared, const Team& team, const std::uint8_t* input, std::uint32_t coded, unsigned order);
// The same, normalised in slices that the team shares out.
void scale_model(Shared& shared, const Team& team, unsigned state_bits);

// Symbols per block of a shared file's pass: a whole number of the pipeline's parts, at
// least the cap (or sizes().shared_block_min, when fewer), at most a part short of 2^20
// and at most TEAM_PARTS_MAX parts, and enough blocks for the pipeline to overlap.
std::uint32_t shared_block(std::uint32_t coded, std::uint32_t cap);

// Codes the file into shared.lines (every position's when `keep`, else a ring of four
// blocks), in blocks of `block`, as the coder's pipeline, with every position's record
// written into shared.records and `after` run on each complete block, beside the next
// phases: the rings then hold that block's lines, records and sums and the cap
// positions' before it.
template <class State>
bool code_shared(const State& state, Shared& shared, const Team& team, const std::uint8_t* input,
                 std::uint32_t coded, std::uint32_t cap, bool keep, std::uint32_t block, const AfterBlock& after,
                 Coded& out);

// The window's limit for a state rule.
template <class State>
std::uint32_t limit_of(const State& state) {
  return coder::window_limit(state.bits());
}

}  // namespace reachback::study

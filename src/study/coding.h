// The coding of a file for the study: its model at one order, then its states and window
// for one state width, through the coder's own pass — on the member alone, or with the
// phases shared out over whichever members help.
//
// Read me first:
//  - The states, lengths and figures are the run's: the same pass (coder::code_into) with
//    the study's model as its lookup.
//  - Alone, the pass also writes every position's step record, which the reach then
//    steps through without asking the model again.
//  - Shared, the model is marked in a fixed number of parts (whoever runs them), so the
//    model does not depend on how many members help; the pass runs as the coder's
//    pipeline.
//  - A shortage of memory is a false result.
#pragma once

#include <cstdint>

#include "coder/pass.h"
#include "study/scheduler.h"
#include "study/workspace.h"

namespace reachback::study {

// What a pass yields beside the states and lengths.
struct Coded {
  std::uint64_t total_cost = 0;  // cost units
  std::uint32_t mncl = 0xFFFFFFFFu, mxcl = 0;
  std::uint64_t window_sum = 0;
};

// ---- Alone

bool build_model(Alone& alone, const std::uint8_t* input, std::uint32_t coded, unsigned order);

// Codes the file with `state` (NarrowState or WideState) into alone.lines, writing the
// step records too (alone.records, position q at q + 1) when `records` is set. Needs
// build_model first; `piece` is the window's scratch.
template <class State>
bool code_alone(const State& state, Alone& alone, const std::uint8_t* input, std::uint32_t coded, bool records,
                std::uint16_t* piece, Coded& out);

// ---- Shared

// A member and the scheduler whose idle members help it.
struct Crew {
  Scheduler& scheduler;
  unsigned member;
  Members& members;
};

bool build_model(Shared& shared, const Crew& crew, const std::uint8_t* input, std::uint32_t coded, unsigned order);

template <class State>
bool code_shared(const State& state, Shared& shared, const Crew& crew, const std::uint8_t* input,
                 std::uint32_t coded, Coded& out);

// The window's limit for a state rule.
template <class State>
std::uint32_t limit_of(const State& state) {
  return coder::window_limit(state.bits());
}

}  // namespace reachback::study

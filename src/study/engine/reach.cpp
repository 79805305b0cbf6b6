// The reach: groups of lines decoded side by side, through the rings of a coding pass,
// right behind it.
#include "study/engine/reach.h"

#include <atomic>
#include <cassert>
#include <type_traits>

namespace reachback::study {

namespace {

// Lines decoded side by side: GROUP consecutive lines in lock step, each step of the group
// one step of every line, ROUND steps between two looks at them.
template <class State>
constexpr unsigned GROUP = sizeof(typename State::Word) == 4 ? 8 : 4;  // states of 32 bits or fewer: 8
constexpr unsigned ROUND = 4;
static_assert(GROUP<coder::NarrowState> <= MIRRORED && GROUP<coder::WideState> <= MIRRORED);

// The lines f .. f + count - 1 of a group start side by side and step down together: at
// step s, line k decodes position f + k - s. The lines of a state that lost its past at a
// hard symbol all stop there, so lines next to each other mostly stop within a few steps
// of each other, and the group wastes few steps on the lines that stopped first. A line's
// steps carry no branch and no choice: each step is the step inside the interval, whether
// or not the value still lies inside it (outside, it yields a value of no meaning, and
// harms nothing); the group keeps only which lines are still moving after each step.
// Each line stops at its own limit, min(cap, f + k + 1), at the latest; one that stopped
// on a 255 (where the top of the model's scale, which lies in no interval, still decodes
// to the true symbol) is walked on by itself, every step checked.
template <class State>
class Groups {
 public:
  using Word = typename State::Word;
  static constexpr unsigned COUNT = GROUP<State>;

  Groups(const ReachSource<State>& source, std::uint32_t first, std::uint16_t* reach, std::uint32_t* reach_cost,
         std::uint8_t* history)
      : source_(source), first_(first), reach_(reach), reach_cost_(reach_cost), moving_after_(history) {}

  // The lines f .. f + COUNT - 1, all of them real lines.
  void full(std::uint32_t f) {
    const State& state = source_.state;
    Word value[COUNT];
#pragma GCC unroll 8
    for (unsigned k = 0; k < COUNT; ++k) value[k] = source_.entropy_codes[(f + k) & source_.codes_mask];
    const std::uint32_t steps = limit(f + COUNT - 1);  // the most any line of the group takes
    unsigned moving = ALL;
    std::uint32_t s = 0;
    while (s < steps && moving != 0) {
      const std::uint32_t round = steps - s < ROUND ? steps - s : ROUND;
      for (std::uint32_t r = 0; r < round; ++r, ++s) {
        // positions f - s .. f - s + COUNT - 1, side by side in the ring or its mirror
        // (below position 0 they are nobody's: the lines there have stopped)
        const coder::StepRecord* const at = source_.records + ((f - s) & source_.records_mask);
        unsigned inside = 0;
#pragma GCC unroll 8
        for (unsigned k = 0; k < COUNT; ++k) {
          inside |= static_cast<unsigned>(state.inside(value[k], at[k])) << k;
          value[k] = state.back_inside(value[k], at[k]);
        }
        // line k may take step s while s < f + k + 1 (the cap is in `steps`)
        const std::uint32_t over = s > f ? s - f : 0;
        const unsigned allowed = over >= COUNT ? 0u : ALL & ~((1u << over) - 1);
        moving &= inside & allowed;
        moving_after_[s] = static_cast<std::uint8_t>(moving);
      }
    }
    // line k matched as many steps as it kept moving: the masks only lose lines
    for (unsigned k = 0; k < COUNT; ++k) {
      std::uint32_t low = 0, high = s;  // the first step after which k no longer moved
      while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        if ((moving_after_[middle] >> k & 1u) != 0)
          low = middle + 1;
        else
          high = middle;
      }
      end_line(f + k, low, (moving >> k & 1u) != 0);
    }
  }

  // The last lines of a block, fewer than a group: one by one.
  void one(std::uint32_t f) { end_line(f, 0, true); }

 private:
  static constexpr unsigned ALL = (1u << COUNT) - 1;
  std::uint32_t limit(std::uint32_t f) const { return f + 1 < source_.cap ? f + 1 : source_.cap; }
  const coder::StepRecord& record_of(std::uint32_t q) const { return source_.records[q & source_.records_mask]; }
  std::uint32_t cum_of(std::uint32_t n) const { return source_.cum[n & source_.cum_mask]; }

  // Line f has matched `matched` positions, f down to f - matched + 1: walked on, every
  // step checked, while it matches up to its own limit, when it was still moving, or when
  // it stopped on a 255; then its reach and cost kept.
  [[gnu::noinline]] void end_line(std::uint32_t f, std::uint32_t matched, bool moving) {
    const std::uint32_t end = limit(f);
    if (matched < end && (moving || source_.input[f - matched] == 255)) {
      // the value after the steps matched: each one inside its interval
      Word value = source_.entropy_codes[f & source_.codes_mask];
      for (std::uint32_t q = f; q != f - matched; --q) value = source_.state.back_inside(value, record_of(q));
      while (matched < end && matches(value, f - matched)) ++matched;
    }
    assert(matched >= 1 && matched <= end);
    reach_[f - first_] = static_cast<std::uint16_t>(matched);
    // the cost of positions f - r + 1 .. f: symbols f - r + 2 .. f + 1. The sums wrap
    // modulo 2^32; their difference is below 2^32.
    reach_cost_[f - first_] = cum_of(f + 1) - cum_of(f + 1 - matched);
  }

  // Whether position q decodes to its true symbol from `value`, and the value after the
  // step back through it: inside the interval, or the top of the model's scale, which lies
  // in no interval and decodes to 255, where 255 is the true symbol.
  bool matches(Word& value, std::uint32_t q) const {
    const State& state = source_.state;
    const coder::StepRecord& record = record_of(q);
    if (state.inside(value, record)) {
      value = state.back_inside(value, record);
      return true;
    }
    if (state.top(value) == state.scale() && source_.input[q] == 255) {
      value = state.back(value, record);
      return true;
    }
    return false;
  }

  const ReachSource<State>& source_;
  std::uint32_t first_;
  std::uint16_t* reach_;
  std::uint32_t* reach_cost_;
  std::uint8_t* moving_after_;  // the lines still moving after each step, cap of them
};

}  // namespace

template <class State>
void reach_lines(const ReachSource<State>& source, std::uint32_t first, std::uint32_t end, std::uint16_t* reach,
                 std::uint32_t* reach_cost, std::uint8_t* history) {
  Groups<State> groups(source, first, reach, reach_cost, history);
  std::uint32_t f = first;
  for (; end - f >= Groups<State>::COUNT; f += Groups<State>::COUNT) groups.full(f);
  for (; f < end; ++f) groups.one(f);
}

template void reach_lines(const ReachSource<coder::NarrowState>&, std::uint32_t, std::uint32_t, std::uint16_t*,
                          std::uint32_t*, std::uint8_t*);
template void reach_lines(const ReachSource<coder::ShortState>&, std::uint32_t, std::uint32_t, std::uint16_t*,
                          std::uint32_t*, std::uint8_t*);
template void reach_lines(const ReachSource<coder::WideState>&, std::uint32_t, std::uint32_t, std::uint16_t*,
                          std::uint32_t*, std::uint8_t*);

// ---- Behind the pass

template <class State>
AfterBlock ReachBehind<State>::after() {
  return {this, [](void* context, std::uint32_t b) { return static_cast<ReachBehind*>(context)->chunks(b); },
          [](void* context, std::uint32_t b, std::size_t item, unsigned helper) {
            static_cast<ReachBehind*>(context)->run(b, item, helper);
          }};
}

template <class State>
std::size_t ReachBehind<State>::chunks(std::uint32_t b) const {
  const std::uint32_t lines = coder::block_end(b * block, coded, block) - b * block;
  return (lines + chunk - 1) / chunk;
}

template <class State>
Tally* ReachBehind<State>::tally_of(unsigned member) {
  if (tallies == nullptr) return &work.tally;
  std::unique_ptr<Tally>& tally = (*tallies)[member];
  if (!tally) {
    tally = std::make_unique<Tally>();
    if (!tally->begin(cap, wants)) return nullptr;
  }
  return tally.get();
}

template <class State>
void ReachBehind<State>::run(std::uint32_t b, std::size_t item, unsigned helper) {
  const unsigned member = tallies == nullptr ? leader : helper;  // a serial pass names no member
  Scratch& scratch = members.of(member).scratch;
  const std::uint32_t block_end = coder::block_end(b * block, coded, block);
  const std::uint32_t from = b * block + static_cast<std::uint32_t>(item) * chunk;
  const std::uint32_t to = coder::block_end(from, block_end, chunk);
  Tally* const tally = tally_of(member);
  std::uint16_t* const reach = kept_reach != nullptr ? kept_reach + from : scratch.reach.at_least(chunk);
  std::uint32_t* const reach_cost = kept_cost != nullptr ? kept_cost + from : scratch.reach_cost.at_least(chunk);
  std::uint8_t* const history = scratch.history.at_least(cap);
  if (tally == nullptr || reach == nullptr || reach_cost == nullptr || history == nullptr) {
    std::atomic_ref<bool>(enough_memory).store(false, std::memory_order_relaxed);
    return;
  }
  const ReachSource<State> source{state,
                                  input,
                                  codes_of<State>(work.lines).get(),
                                  work.lines.mask,
                                  work.records.get(),
                                  work.records_mask,
                                  work.rings.cum(),
                                  work.rings.mask(),
                                  cap};
  reach_lines(source, from, to, reach, reach_cost, history);
  coder::ring_runs(work.lines.window_lengths.get(), work.lines.mask, from, to - from,
                   [&](const std::uint8_t* lengths, std::uint32_t offset, std::uint32_t count) {
                     tally->add(lengths, reach + offset, reach_cost + offset, count);
                   });
}

template struct ReachBehind<coder::NarrowState>;
template struct ReachBehind<coder::ShortState>;
template struct ReachBehind<coder::WideState>;

}  // namespace reachback::study

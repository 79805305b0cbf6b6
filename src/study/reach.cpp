// The reach: spans of step records, and the lanes that decode lines through them.
#include "study/reach.h"

#include <algorithm>
#include <cassert>

#include "model/model.h"
#include "study/sizes.h"

namespace reachback::study {

// ---- Spans

namespace {

// The spare entry below the lowest position, where a lane with no line is parked: an
// interval of no width, so that no value is inside it and the lane never moves.
constexpr coder::StepRecord SPARE{0, 0, 0};

inline std::uint32_t cost_of_record(const coder::StepRecord& record) {
  return static_cast<std::uint32_t>(model::cost_of(record.width));
}

}  // namespace

bool Span::begin(const coder::StepRecord* ring, std::uint32_t ring_size, std::uint32_t low, std::uint32_t end,
                 std::uint32_t cap, SpanRoom& room) {
  ring_ = ring;
  ring_size_ = ring_size;
  low_ = low;
  end_ = end;
  records_ = room.records.room(std::size_t{end - low} + 1);
  suffix_ = room.suffix.room(std::size_t{end - low} + 2);
  history_ = room.history.room(cap);
  if (records_ == nullptr || suffix_ == nullptr || history_ == nullptr) return false;
  records_[0] = SPARE;
  suffix_[end - low + 1] = 0;  // the sum of nothing, at position end
  filled_from_ = end;
  return true;
}

bool Span::begin_filled(std::uint32_t end, std::uint32_t cap, SpanRoom& room) {
  ring_ = nullptr;
  low_ = 0;
  end_ = end;
  records_ = room.records.get();
  suffix_ = room.suffix.room(std::size_t{end} + 2);
  history_ = room.history.room(cap);
  if (records_ == nullptr || suffix_ == nullptr || history_ == nullptr) return false;
  records_[0] = SPARE;
  suffix_[end + 1] = 0;
  // wraps modulo 2^32 on purpose: a line's cost, the difference of two sums, is below 2^32
  for (std::uint32_t q = end; q-- > 0;) suffix_[q + 1] = suffix_[q + 2] + cost_of_record(records_[q + 1]);
  filled_from_ = 0;
  return true;
}

void Span::fill_down_to(std::uint32_t q) {
  assert(q >= low_);
  while (q < filled_from_) {
    const std::uint32_t segment = sizes().segment;
    const std::uint32_t from = filled_from_ - low_ > segment ? filled_from_ - segment : low_;
    fill(from, filled_from_);
    filled_from_ = from;
  }
}

void Span::fill(std::uint32_t from, std::uint32_t to) {
  assert(ring_ != nullptr);
  for (std::uint32_t q = to; q-- > from;) {
    const coder::StepRecord& record = ring_[q % ring_size_];
    records_[q - low_ + 1] = record;
    suffix_[q - low_ + 1] = suffix_[q - low_ + 2] + cost_of_record(record);
  }
}

// ---- Groups of lines

namespace {

// Lines decoded side by side: GROUP consecutive lines in lock step, each step of the group
// one step of every line, ROUND steps between two looks at them.
template <class State>
constexpr unsigned GROUP = std::is_same_v<State, coder::NarrowState> ? 8 : 4;
constexpr unsigned ROUND = 4;

// The lines f .. f + count - 1 of a group start side by side, line k at entry e + k, and
// step down together: at step s, line k decodes entry e + k - s. The lines of a state
// that lost its past at a hard symbol all stop there, so lines next to each other mostly
// stop within a few steps of each other, and the group wastes few steps on the lines
// that stopped first. A line's steps carry no branch and no choice: each step is the step
// inside the interval, whether or not the value still lies inside it (outside, it yields
// a value of no meaning, and harms nothing); the group keeps only which lines are still
// moving after each step. Every line may take the first line's limit, min(cap, f + 1);
// one that is still moving there (only near the start of a file, where the limits
// differ), or that stopped on a 255 (where the top value, which lies in no interval,
// still decodes to the true symbol), is walked on by itself, every step checked.
template <class State>
class Groups {
 public:
  using Word = typename State::Word;
  static constexpr unsigned COUNT = GROUP<State>;

  Groups(const State& state, const std::uint8_t* input, const Word* entropy_codes, std::uint32_t cap,
         std::uint32_t first, Span& span, std::uint16_t* reach, std::uint32_t* reach_cost)
      : state_(state),
        input_(input),
        codes_(entropy_codes),
        cap_(cap),
        first_(first),
        span_(span),
        reach_(reach),
        reach_cost_(reach_cost) {}

  // The lines f .. f + COUNT - 1, all of them real lines.
  void full(std::uint32_t f) {
    Word value[COUNT];
#pragma GCC unroll 8
    for (unsigned k = 0; k < COUNT; ++k) value[k] = codes_[f + k];
    const std::uint32_t top = span_.entry(f);  // line 0's first entry
    const std::uint32_t steps = limit(f);      // that every line may take
    const coder::StepRecord* const records = span_.records();
    std::uint8_t* const moving_after = span_.history();  // the lines still moving after each step
    unsigned moving = ALL;
    std::uint32_t s = 0;
    while (s < steps && moving != 0) {
      const std::uint32_t round = steps - s < ROUND ? steps - s : ROUND;
      if (top - s - (round - 1) < span_.entry(span_.filled_from())) [[unlikely]]
        span_.fill_down_to(f - s - (round - 1));
      for (std::uint32_t r = 0; r < round; ++r, ++s) {
        const coder::StepRecord* const at = records + (top - s);
        unsigned inside = 0;
#pragma GCC unroll 8
        for (unsigned k = 0; k < COUNT; ++k) {
          inside |= static_cast<unsigned>(state_.inside(value[k], at[k])) << k;
          value[k] = state_.back_inside(value[k], at[k]);
        }
        moving &= inside;
        moving_after[s] = static_cast<std::uint8_t>(moving);
      }
    }
    // line k matched as many steps as it kept moving: the masks only lose lines
    for (unsigned k = 0; k < COUNT; ++k) {
      std::uint32_t low = 0, high = s;  // the first step after which k no longer moved
      while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        if ((moving_after[middle] >> k & 1u) != 0)
          low = middle + 1;
        else
          high = middle;
      }
      end_line(f + k, low, (moving >> k & 1u) != 0);
    }
  }

  // The last lines of a span, fewer than a group: one by one.
  void one(std::uint32_t f) { end_line(f, 0, true); }

 private:
  static constexpr unsigned ALL = (1u << COUNT) - 1;
  std::uint32_t limit(std::uint32_t f) const { return f + 1 < cap_ ? f + 1 : cap_; }
  const coder::StepRecord& record_of(std::uint32_t q) const { return span_.records()[span_.entry(q)]; }

  // Line f has matched `matched` positions, f down to f - matched + 1: walked on, every
  // step checked, while it matches up to its own limit, when it was still moving, or when
  // it stopped on a 255; then its reach and cost kept.
  [[gnu::noinline]] void end_line(std::uint32_t f, std::uint32_t matched, bool moving) {
    const std::uint32_t end = limit(f);
    if (matched < end && (moving || input_[f - matched] == 255)) {
      span_.fill_down_to(f + 1 - end);
      // the value after the steps matched: each one inside its interval
      Word value = codes_[f];
      for (std::uint32_t q = f; q != f - matched; --q) value = state_.back_inside(value, record_of(q));
      while (matched < end && matches(value, f - matched)) ++matched;
    }
    assert(matched >= 1 && matched <= end);
    reach_[f - first_] = static_cast<std::uint16_t>(matched);
    // the cost of positions f - r + 1 .. f; the sums wrap modulo 2^32, their difference
    // is below 2^32
    reach_cost_[f - first_] = span_.suffix()[span_.entry(f + 1 - matched)] - span_.suffix()[span_.entry(f + 1)];
  }

  // Whether position q decodes to its true symbol from `value`, and the value after the
  // step back through it: inside the interval, or the top value, which lies in no
  // interval and decodes to 255, where 255 is the true symbol.
  bool matches(Word& value, std::uint32_t q) const {
    const coder::StepRecord& record = record_of(q);
    if (state_.inside(value, record)) {
      value = state_.back_inside(value, record);
      return true;
    }
    if (state_.top(value) == 0xFFFFFFFFu && input_[q] == 255) {
      value = state_.back(value, record);
      return true;
    }
    return false;
  }

  const State& state_;
  const std::uint8_t* input_;
  const Word* codes_;
  std::uint32_t cap_, first_;
  Span& span_;
  std::uint16_t* reach_;
  std::uint32_t* reach_cost_;
};

}  // namespace

template <class State>
void reach_lines(const State& state, const std::uint8_t* input, const typename State::Word* entropy_codes,
                 std::uint32_t cap, std::uint32_t first, std::uint32_t end, Span& span, std::uint16_t* reach,
                 std::uint32_t* reach_cost) {
  assert(span.low() <= span_low(first, cap));
  Groups<State> groups(state, input, entropy_codes, cap, first, span, reach, reach_cost);
  std::uint32_t f = first;
  for (; end - f >= Groups<State>::COUNT; f += Groups<State>::COUNT) groups.full(f);
  for (; f < end; ++f) groups.one(f);
}

template void reach_lines(const coder::NarrowState&, const std::uint8_t*, const std::uint32_t*, std::uint32_t,
                          std::uint32_t, std::uint32_t, Span&, std::uint16_t*, std::uint32_t*);
template void reach_lines(const coder::WideState&, const std::uint8_t*, const std::uint64_t*, std::uint32_t,
                          std::uint32_t, std::uint32_t, Span&, std::uint16_t*, std::uint32_t*);

}  // namespace reachback::study

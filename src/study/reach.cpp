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

bool Span::begin(const std::uint8_t* input, const Model& model, std::uint32_t low, std::uint32_t end,
                 Pages<coder::StepRecord>& records, Pages<std::uint32_t>& suffix) {
  input_ = input;
  model_ = &model;
  low_ = low;
  end_ = end;
  records_ = records.room(std::size_t{end - low} + 1);
  suffix_ = suffix.room(std::size_t{end - low} + 2);
  if (records_ == nullptr || suffix_ == nullptr) return false;
  records_[0] = SPARE;
  suffix_[end - low + 1] = 0;  // the sum of nothing, at position end
  filled_from_ = end;
  return true;
}

bool Span::begin_filled(const std::uint8_t* input, std::uint32_t end, Pages<coder::StepRecord>& records,
                        Pages<std::uint32_t>& suffix) {
  input_ = input;
  model_ = nullptr;
  low_ = 0;
  end_ = end;
  records_ = records.get();
  suffix_ = suffix.room(std::size_t{end} + 2);
  if (records_ == nullptr || suffix_ == nullptr) return false;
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
  with_order(model_->order(), [&](auto order) {
    for (std::uint32_t q = to; q-- > from;) {
      const coder::StepRecord& record = model_->record_at<order()>(input_, q);
      records_[q - low_ + 1] = record;
      suffix_[q - low_ + 1] = suffix_[q - low_ + 2] + cost_of_record(record);
    }
  });
}

// ---- Lanes

namespace {

// Lines decoded side by side, and steps between two looks at the lanes.
template <class State>
constexpr unsigned LANES = std::is_same_v<State, coder::NarrowState> ? 8 : 4;
constexpr unsigned ROUND = 4;

// The lanes of reach_lines, by index into the span's entries (position q at q - low + 1).
// A lane steps from `at` down towards `stop`, the entry below the lowest position its
// line may reach, and stands still once its value leaves the interval there. In the hot
// loop a lane holds only its value and its entry, in arrays indexed by the unrolled lane
// number only, so that they stay in registers; a lane nearer its stop than a round is
// walked to its end with every step checked, before the round.
template <class State>
class Lanes {
 public:
  using Word = typename State::Word;
  static constexpr unsigned COUNT = LANES<State>;

  Lanes(const State& state, const std::uint8_t* input, const Word* entropy_codes, std::uint32_t cap,
        std::uint32_t first, std::uint32_t end, Span& span, std::uint16_t* reach, std::uint32_t* reach_cost)
      : state_(state),
        input_(input),
        codes_(entropy_codes),
        cap_(cap),
        first_(first),
        next_(first),
        end_(end),
        span_(span),
        reach_(reach),
        reach_cost_(reach_cost) {}

  void run() {
    Word value[COUNT];
    std::uint32_t at[COUNT];
#pragma GCC unroll 8
    for (unsigned lane = 0; lane < COUNT; ++lane) take(lane, value[lane], at[lane]);
    const coder::StepRecord* const records = span_.records();
    while (parked_ != ALL) {
#pragma GCC unroll 8
      for (unsigned lane = 0; lane < COUNT; ++lane)
        while (at[lane] - stop_[lane] < ROUND && (parked_ >> lane & 1u) == 0) [[unlikely]]
          walk_to_end(lane, value[lane], at[lane]);
      if (parked_ == ALL) break;
      // every moving lane steps at most ROUND entries down before the next look (a parked
      // one, on entry 0, asks for none: 0 - (ROUND - 1) wraps above every entry)
      std::uint32_t need = UINT32_MAX;
#pragma GCC unroll 8
      for (unsigned lane = 0; lane < COUNT; ++lane) need = std::min(need, at[lane] - (ROUND - 1));
      if (need + span_.low() - 1 < span_.filled_from()) [[unlikely]]
        span_.fill_down_to(need + span_.low() - 1);
      unsigned stopped = 0;
      for (unsigned r = 0; r < ROUND; ++r) {
        stopped = 0;
#pragma GCC unroll 8
        for (unsigned lane = 0; lane < COUNT; ++lane) {
          const coder::StepRecord& record = records[at[lane]];
          const bool in = state_.inside(value[lane], record);
          const Word next = state_.back_inside(value[lane], record);
          value[lane] = in ? next : value[lane];
          at[lane] -= in ? 1u : 0u;
          stopped |= (in ? 0u : 1u) << lane;
        }
      }
      stopped &= ~parked_;
      if (stopped == 0) continue;
#pragma GCC unroll 8
      for (unsigned lane = 0; lane < COUNT; ++lane)
        if ((stopped >> lane & 1u) != 0) look_at(lane, value[lane], at[lane]);
    }
  }

 private:
  static constexpr unsigned ALL = (1u << COUNT) - 1;
  // A parked lane stands far above its stop, on entries no lane ever reaches: the spare.
  static constexpr std::uint32_t PARKED_STOP = 0u - ROUND;

  std::uint32_t limit(std::uint32_t f) const { return f + 1 < cap_ ? f + 1 : cap_; }

  // The next line into the lane, or the lane parked on the spare for good.
  void take(unsigned lane, Word& value, std::uint32_t& at) {
    if (next_ == end_) {
      parked_ |= 1u << lane;
      value = 0;
      at = 0;
      stop_[lane] = PARKED_STOP;
      return;
    }
    const std::uint32_t f = next_++;
    f_[lane] = f;
    value = codes_[f];
    at = span_.entry(f);
    stop_[lane] = at - limit(f);  // the entry of f - limit(f), the spare at the least
  }

  // The lane's line has ended at entry `at` (its stop, or a mismatch there): its reach
  // and cost kept, and the next line into the lane.
  void end_line(unsigned lane, Word& value, std::uint32_t& at) {
    const std::uint32_t f = f_[lane];
    const std::uint32_t r = at == stop_[lane] ? limit(f) : f - (at + span_.low() - 1);
    assert(r >= 1 && r <= limit(f));
    reach_[f - first_] = static_cast<std::uint16_t>(r);
    // the cost of positions f - r + 1 .. f; the sums wrap modulo 2^32, their difference
    // is below 2^32
    reach_cost_[f - first_] = span_.suffix()[span_.entry(f - r + 1)] - span_.suffix()[span_.entry(f + 1)];
    take(lane, value, at);
  }

  // Whether the step at entry `at` decodes the true symbol from `value`, and the value
  // after it: inside the interval, or the top value, which lies in no interval and
  // decodes to 255, where 255 is the true symbol.
  bool matches(Word& value, std::uint32_t at) const {
    const coder::StepRecord& record = span_.records()[at];
    if (state_.inside(value, record)) {
      value = state_.back_inside(value, record);
      return true;
    }
    if (state_.top(value) == 0xFFFFFFFFu && input_[at + span_.low() - 1] == 255) {
      value = state_.back(value, record);
      return true;
    }
    return false;
  }

  // A lane that stood still: its line ends there, unless it stands on the top value.
  [[gnu::noinline]] void look_at(unsigned lane, Word& value, std::uint32_t& at) {
    if (at != stop_[lane] && matches(value, at)) {
      --at;
      return;
    }
    end_line(lane, value, at);
  }

  // A lane nearer its stop than a round: every step checked, to the line's end.
  [[gnu::noinline]] void walk_to_end(unsigned lane, Word& value, std::uint32_t& at) {
    if (at != stop_[lane]) span_.fill_down_to(stop_[lane] + span_.low());
    while (at != stop_[lane] && matches(value, at)) --at;
    end_line(lane, value, at);
  }

  const State& state_;
  const std::uint8_t* input_;
  const Word* codes_;
  std::uint32_t cap_, first_, next_, end_;
  Span& span_;
  std::uint16_t* reach_;
  std::uint32_t* reach_cost_;
  std::uint32_t stop_[COUNT] = {}, f_[COUNT] = {};
  unsigned parked_ = 0;
};

}  // namespace

template <class State>
void reach_lines(const State& state, const std::uint8_t* input, const typename State::Word* entropy_codes,
                 std::uint32_t cap, std::uint32_t first, std::uint32_t end, Span& span, std::uint16_t* reach,
                 std::uint32_t* reach_cost) {
  assert(span.low() <= span_low(first, cap));
  Lanes<State>(state, input, entropy_codes, cap, first, end, span, reach, reach_cost).run();
}

template void reach_lines(const coder::NarrowState&, const std::uint8_t*, const std::uint32_t*, std::uint32_t,
                          std::uint32_t, std::uint32_t, Span&, std::uint16_t*, std::uint32_t*);
template void reach_lines(const coder::WideState&, const std::uint8_t*, const std::uint64_t*, std::uint32_t,
                          std::uint32_t, std::uint32_t, Span&, std::uint16_t*, std::uint32_t*);

}  // namespace reachback::study

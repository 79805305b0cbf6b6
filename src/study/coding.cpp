// The coding of a file for the study, alone or shared out.
#include "study/coding.h"

#include <algorithm>
#include <atomic>
#include <cassert>

namespace reachback::study {

namespace {

using coder::NarrowState;
using coder::WideState;

template <class State>
typename State::Word* codes_room(Lines& lines, std::uint32_t coded) {
  if constexpr (std::is_same_v<State, NarrowState>)
    return lines.codes.room(coded);
  else
    return lines.wide_codes.room(coded);
}

Coded coded_of(const coder::PassFigures& figures) {
  return {figures.total_cost, figures.window.mncl, figures.window.mxcl, figures.window.window_sum};
}

// Room for the contexts of `coded` positions at `order`, so that marking never has to grow
// the list (a std::vector's growth is its one way to fail).
void reserve_contexts(Model::Contexts& seen, std::uint32_t coded, unsigned order) {
  const std::uint64_t contexts = std::uint64_t{1} << (8 * order);
  seen.clear();
  seen.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(coded, contexts)));
}

}  // namespace

// ---- Alone

bool build_model(Alone& alone, const std::uint8_t* input, std::uint32_t coded, unsigned order) {
  if (!alone.model.begin(order)) return false;
  reserve_contexts(alone.seen, coded, order);
  return alone.model.build(input, coded, alone.seen);
}

template <class State>
bool code_alone(const State& state, Alone& alone, const std::uint8_t* input, std::uint32_t coded, bool records,
                std::uint16_t* piece, Coded& out) {
  const std::uint32_t limit = limit_of(state);
  typename State::Word* const codes = codes_room<State>(alone.lines, coded);
  std::uint8_t* const lengths = alone.lines.window_lengths.room(coded);
  coder::StepRecord* const written = records ? alone.records.room(std::size_t{coded} + 1) : nullptr;
  if (codes == nullptr || lengths == nullptr || (records && written == nullptr) ||
      !alone.rings.size(coder::ring_entries_for(std::min(coded, coder::BLOCK_SIZE), limit)))
    return false;
  const coder::Coding<State> coding{state, limit};
  const Model& model = alone.model;
  with_order(model.order(), [&](auto order) {
    coder::PassFigures figures;
    if (records) {
      // the records of the positions as the pass looks them up, for the reach after
      const auto lookup = [&](std::uint32_t i) {
        const coder::Lookup at = model.lookup_at<order()>(input, i);
        written[i + 1] = model.record_at<order()>(input, i);
        return at;
      };
      figures = coder::code_into(coding, alone.rings, coder::SerialBlocks{piece}, lookup, coded, codes, lengths);
    } else {
      const auto lookup = [&](std::uint32_t i) { return model.lookup_at<order()>(input, i); };
      figures = coder::code_into(coding, alone.rings, coder::SerialBlocks{piece}, lookup, coded, codes, lengths);
    }
    out = coded_of(figures);
  });
  return true;
}

template bool code_alone(const NarrowState&, Alone&, const std::uint8_t*, std::uint32_t, bool, std::uint16_t*,
                         Coded&);
template bool code_alone(const WideState&, Alone&, const std::uint8_t*, std::uint32_t, bool, std::uint16_t*, Coded&);

// ---- Shared

namespace {

// Members count into arrays of their own parts while all of them together stay below
// this many entries; beyond (inputs with very many pairs, each rare), into the model's
// own counts, by atomic additions that rarely meet.
constexpr std::uint64_t PART_COUNTS_MAX = std::uint64_t{1} << 25;

std::uint32_t part_begin(std::uint32_t coded, unsigned part) {
  return static_cast<std::uint32_t>(std::uint64_t{coded} * part / Shared::PARTS);
}

// The crew as the coder's pass runs a file's blocks: loops of the scheduler, and each
// member's own scratch for the window.
struct CrewRunner {
  const Crew& crew;
  template <class Body>
  void for_each(std::size_t count, Body&& body) const {
    crew.scheduler.parallel_for(crew.member, count, body);
  }
  std::uint16_t* piece(unsigned member) const { return crew.members.of(member).scratch.piece; }
};

}  // namespace

bool build_model(Shared& shared, const Crew& crew, const std::uint8_t* input, std::uint32_t coded, unsigned order) {
  constexpr unsigned PARTS = Shared::PARTS;
  std::atomic<bool> room{true};
  // each part's marks into a model of its own, by whoever runs it
  crew.scheduler.parallel_for(crew.member, PARTS, [&](std::size_t part, unsigned) {
    std::unique_ptr<Model>& model = shared.part_models[part];
    if (!model) model = std::make_unique<Model>();
    reserve_contexts(shared.part_seen[part], part_begin(coded, static_cast<unsigned>(part + 1)) -
                                                 part_begin(coded, static_cast<unsigned>(part)), order);
    if (!model->begin(order) ||
        !model->mark(input, part_begin(coded, static_cast<unsigned>(part)),
                     part_begin(coded, static_cast<unsigned>(part + 1)), shared.part_seen[part]))
      room = false;
  });
  bool merged = room && shared.model.begin(order);
  reserve_contexts(shared.seen, coded, order);
  for (unsigned part = 0; part < PARTS; ++part) {
    if (merged) merged = shared.model.merge(*shared.part_models[part], shared.part_seen[part], shared.seen);
    if (shared.part_models[part]) shared.part_models[part]->clear(shared.part_seen[part]);
  }
  if (!merged) return false;
  const std::int64_t pairs = shared.model.place(shared.seen);
  if (pairs < 0 || !shared.model.prepare_records(static_cast<std::size_t>(pairs))) return false;
  const auto pair_count = static_cast<std::size_t>(pairs);
  const bool own_counts = std::uint64_t{pair_count} * PARTS <= PART_COUNTS_MAX;
  crew.scheduler.parallel_for(crew.member, PARTS, [&](std::size_t part, unsigned) {
    const std::uint32_t begin = part_begin(coded, static_cast<unsigned>(part));
    const std::uint32_t end = part_begin(coded, static_cast<unsigned>(part + 1));
    if (own_counts) {
      shared.part_counts[part].assign(pair_count, 0);
      shared.model.tally(input, begin, end, shared.part_counts[part].data());
    } else {
      shared.model.tally(input, begin, end, shared.model.counts(), true);
    }
  });
  // the parts' counts added up, then the records: both in slices shared out
  constexpr unsigned SLICES = 4 * PARTS;
  if (own_counts)
    crew.scheduler.parallel_for(crew.member, SLICES, [&](std::size_t slice, unsigned) {
      const std::size_t from = pair_count * slice / SLICES, to = pair_count * (slice + 1) / SLICES;
      std::uint32_t* const counts = shared.model.counts();
      for (unsigned part = 0; part < PARTS; ++part)
        for (std::size_t pair = from; pair < to; ++pair) counts[pair] += shared.part_counts[part][pair];
    });
  crew.scheduler.parallel_for(crew.member, SLICES, [&](std::size_t slice, unsigned) {
    const std::size_t from = shared.seen.size() * slice / SLICES, to = shared.seen.size() * (slice + 1) / SLICES;
    shared.model.normalise(shared.seen.data() + from, to - from);
  });
  return true;
}

template <class State>
bool code_shared(const State& state, Shared& shared, const Crew& crew, const std::uint8_t* input,
                 std::uint32_t coded, Coded& out) {
  const std::uint32_t limit = limit_of(state);
  // blocks of a whole number of the pipeline's parts, at most 2^20 symbols, and enough of
  // them for the pipeline to overlap
  constexpr std::uint32_t PART = coder::pass_detail::TEAM_PART;
  const std::uint32_t block = std::clamp<std::uint32_t>(coded / 8 / PART * PART, PART, 1u << 20);
  typename State::Word* const codes = codes_room<State>(shared.lines, coded);
  std::uint8_t* const lengths = shared.lines.window_lengths.room(coded);
  model::Interval* const intervals = shared.intervals.room(2 * std::size_t{block});
  std::uint32_t* const costs = shared.costs.room(2 * std::size_t{block});
  if (codes == nullptr || lengths == nullptr || intervals == nullptr || costs == nullptr ||
      !shared.rings.size(coder::ring_entries_for(3 * block, limit)))
    return false;
  const coder::Coding<State> coding{state, limit};
  const CrewRunner runner{crew};
  const coder::TeamBlocks<const CrewRunner> blocks{runner, block, intervals, costs};
  const Model& model = shared.model;
  with_order(model.order(), [&](auto order) {
    const auto lookup = [&](std::uint32_t i) { return model.lookup_at<order()>(input, i); };
    out = coded_of(coder::code_into(coding, shared.rings, blocks, lookup, coded, codes, lengths));
  });
  return true;
}

template bool code_shared(const NarrowState&, Shared&, const Crew&, const std::uint8_t*, std::uint32_t, Coded&);
template bool code_shared(const WideState&, Shared&, const Crew&, const std::uint8_t*, std::uint32_t, Coded&);

}  // namespace reachback::study

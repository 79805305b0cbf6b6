// The coding of a file for the study, alone or shared out.
#include "study/engine/coding.h"

#include <algorithm>
#include <atomic>
#include <cassert>

#include "study/engine/reach.h"
#include "study/engine/sizes.h"

namespace reachback::study {

namespace {

using coder::NarrowState;
using coder::ShortState;
using coder::WideState;

Coded coded_of(const coder::PassFigures& figures) {
  return {figures.total_cost, figures.window.mncl, figures.window.mxcl, figures.window.window_sum};
}

// Room for the contexts of `coded` positions at `order`, so that marking never has to grow
// the list (a std::vector's growth is its one way to fail).
void reserve_contexts(FileModel::Contexts& seen, std::uint32_t coded, unsigned order) {
  const std::uint64_t contexts = std::uint64_t{1} << (8 * order);
  seen.clear();
  seen.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(coded, contexts)));
}

std::uint32_t power_of_two_above(std::uint64_t entries) {
  std::uint32_t size = 1;
  while (size < entries) size <<= 1;
  return size;
}

// The study's AfterBlock as the coder's pass takes it.
struct AfterAdapter {
  const AfterBlock* after;
  std::size_t count(std::uint32_t block) const { return after->count(after->context, block); }
  void run(std::uint32_t block, std::size_t item, unsigned member) const {
    after->run(after->context, block, item, member);
  }
};

// The coder's pass over `work`'s file with `blocks`: room for the states and lengths of
// every position (`keep`) or of a ring of `lines` at least, for the records of `records`
// positions (a power of two, MIRRORED more) and for window rings of `rings` entries, and
// a lookup that writes each position's record into the ring.
template <class State, class Blocks>
bool pass(const State& state, FileWork& work, const std::uint8_t* input, std::uint32_t coded, bool keep,
          std::uint64_t lines, std::uint64_t records, std::uint64_t rings, Blocks blocks, Coded& out) {
  const std::uint32_t limit = limit_of(state);
  const std::uint32_t line_ring = power_of_two_above(lines);
  const std::size_t line_entries = keep || line_ring >= coded ? coded : line_ring;
  work.lines.mask = line_entries == coded ? 0xFFFFFFFFu : line_ring - 1;
  typename State::Word* const codes = codes_of<State>(work.lines).at_least(line_entries);
  std::uint8_t* const lengths = work.lines.window_lengths.at_least(line_entries);
  const std::uint32_t ring_size = power_of_two_above(records);
  coder::StepRecord* const ring = work.records.at_least(std::size_t{ring_size} + MIRRORED);
  if (codes == nullptr || lengths == nullptr || ring == nullptr || !work.rings.size(power_of_two_above(rings)))
    return false;
  const std::uint32_t mask = ring_size - 1;
  work.records_mask = mask;
  const coder::Coding<State> coding{state, limit};
  const FileModel& model = work.model;
  with_order(model.order(), [&](auto order) {
    // the records as the pass looks them up, for the reach after each block; the first
    // MIRRORED of the ring once more past its end
    const auto lookup = [&](std::uint32_t i) {
      const FileModel::RecordAndWorst at = model.record_and_worst<order()>(input, i);
      ring[i & mask] = at.record;
      if ((i & mask) < MIRRORED) ring[(i & mask) + ring_size] = at.record;
      return at.lookup();
    };
    out = coded_of(coder::code_into(coding, work.rings, blocks, lookup, coded,
                                    coder::Written<typename State::Word>{codes, lengths, work.lines.mask}));
  });
  return true;
}

}  // namespace

// ---- Alone

bool build_model(FileWork& alone, const std::uint8_t* input, std::uint32_t coded, unsigned order) {
  if (!alone.model.begin(order)) return false;
  reserve_contexts(alone.seen, coded, order);
  return alone.model.count(input, coded, alone.seen);
}

void scale_model(FileWork& alone, unsigned state_bits) {
  const unsigned scale = model_scale(state_bits);
  if (alone.model.scale() == scale) return;
  alone.model.normalise(alone.seen.data(), alone.seen.size(), scale);
  alone.model.set_scale(scale);
}

template <class State>
bool code_alone(const State& state, FileWork& alone, const std::uint8_t* input, std::uint32_t coded, std::uint32_t cap,
                bool keep, std::uint16_t* piece, const AfterBlock& after, Coded& out) {
  // After block b, its lines reach back cap - 1 positions before it; the window's entries
  // go back its live span. Nothing is recorded ahead of the block being reached.
  const std::uint64_t back = std::max<std::uint64_t>(cap, coder::window_live(limit_of(state)));
  const coder::SerialBlocks<AfterAdapter> blocks{piece, AfterAdapter{&after}};
  return pass(state, alone, input, coded, keep, ALONE_BLOCK, std::uint64_t{ALONE_BLOCK} + cap,
              std::uint64_t{ALONE_BLOCK} + back + 1, blocks, out);
}

template bool code_alone(const NarrowState&, FileWork&, const std::uint8_t*, std::uint32_t, std::uint32_t, bool,
                         std::uint16_t*, const AfterBlock&, Coded&);
template bool code_alone(const ShortState&, FileWork&, const std::uint8_t*, std::uint32_t, std::uint32_t, bool,
                         std::uint16_t*, const AfterBlock&, Coded&);
template bool code_alone(const WideState&, FileWork&, const std::uint8_t*, std::uint32_t, std::uint32_t, bool,
                         std::uint16_t*, const AfterBlock&, Coded&);

// ---- Shared

namespace {

// Members count into arrays of their own parts while all of them together stay below
// this many entries; beyond (inputs with very many pairs, each rare), into the model's
// own counts, by atomic additions that rarely meet.
constexpr std::uint64_t PART_COUNTS_MAX = std::uint64_t{1} << 25;

// Parts of a shared file's model: a few for each member that may help (sizes.h), so that
// no member takes much more than its share, and no more than that; and fewer, down to
// one (the model built as alone), while the part models together would take more than
// half the model's own memory and sizes().part_models_bytes. Where every part meets
// contexts of its own, as at order 3 on most files, parts would multiply the model's
// memory by the threads.
unsigned parts_most(unsigned helpers) { return std::clamp(sizes().model_parts_per_member * helpers, 2u, 64u); }

unsigned parts_for(unsigned helpers, std::uint32_t coded, unsigned order) {
  const unsigned most = parts_most(helpers);
  const std::uint64_t room = std::max(FileModel::bytes_for(coded, order) / 2, sizes().part_models_bytes);
  unsigned parts = most;
  while (parts > 1 && parts * FileModel::bytes_for(coded / parts + 1, order) > room) --parts;
  return parts;
}

// Slices of a shared file's counts and contexts, added up or normalised by whoever runs them.
unsigned slices_for(const Team& team) { return 4 * parts_most(team.scheduler.capacity()); }

std::uint32_t part_begin(std::uint32_t coded, unsigned part, unsigned parts) {
  return static_cast<std::uint32_t>(std::uint64_t{coded} * part / parts);
}

// The team as the coder's pass runs a file's blocks: loops of the scheduler, and each
// member's own scratch for the window.
struct TeamLoops {
  const Team& team;
  template <class Body>
  void for_each(std::size_t count, Body&& body) const {
    team.scheduler.parallel_for(team.leader, count, body);
  }
  std::uint16_t* piece(unsigned member) const { return team.members.of(member).scratch.piece; }
};

}  // namespace

bool build_model(Shared& shared, const Team& team, const std::uint8_t* input, std::uint32_t coded, unsigned order) {
  const unsigned parts = parts_for(team.scheduler.capacity(), coded, order);
  if (parts == 1) return build_model(static_cast<FileWork&>(shared), input, coded, order);
  if (shared.part_models.size() < parts) {
    shared.part_models.resize(parts);
    shared.part_seen.resize(parts);
    shared.part_counts.resize(parts);
  }
  auto bounds = [&](std::size_t part) {
    return std::pair{part_begin(coded, static_cast<unsigned>(part), parts),
                     part_begin(coded, static_cast<unsigned>(part + 1), parts)};
  };
  std::atomic<bool> marked{true};
  // each part's marks into a model of its own, by whoever runs it
  team.scheduler.parallel_for(team.leader, parts, [&](std::size_t part, unsigned) {
    std::unique_ptr<FileModel>& model = shared.part_models[part];
    if (!model) model = std::make_unique<FileModel>();
    const auto [begin, end] = bounds(part);
    reserve_contexts(shared.part_seen[part], end - begin, order);
    if (!model->begin(order) || !model->mark(input, begin, end, shared.part_seen[part])) marked = false;
  });
  bool merged = marked && shared.model.begin(order);
  reserve_contexts(shared.seen, coded, order);
  for (unsigned part = 0; part < parts; ++part) {
    if (merged) merged = shared.model.merge(*shared.part_models[part], shared.part_seen[part], shared.seen);
    if (shared.part_models[part]) shared.part_models[part]->clear(shared.part_seen[part]);
  }
  if (!merged) return false;
  const std::int64_t pairs = shared.model.place(shared.seen);
  if (pairs < 0 || !shared.model.prepare_records(static_cast<std::size_t>(pairs))) return false;
  const auto pair_count = static_cast<std::size_t>(pairs);
  const bool own_counts = std::uint64_t{pair_count} * parts <= PART_COUNTS_MAX;
  team.scheduler.parallel_for(team.leader, parts, [&](std::size_t part, unsigned) {
    const auto [begin, end] = bounds(part);
    if (own_counts) {
      shared.part_counts[part].assign(pair_count, 0);
      shared.model.tally(input, begin, end, shared.part_counts[part].data());
    } else {
      shared.model.tally(input, begin, end, shared.model.counts(), true);
    }
  });
  // the parts' counts added up, in slices shared out
  const unsigned slices = slices_for(team);
  if (own_counts)
    team.scheduler.parallel_for(team.leader, slices, [&](std::size_t slice, unsigned) {
      const std::size_t from = pair_count * slice / slices, to = pair_count * (slice + 1) / slices;
      std::uint32_t* const counts = shared.model.counts();
      for (unsigned part = 0; part < parts; ++part)
        for (std::size_t pair = from; pair < to; ++pair) counts[pair] += shared.part_counts[part][pair];
    });
  return true;
}

void scale_model(Shared& shared, const Team& team, unsigned state_bits) {
  const unsigned scale = model_scale(state_bits);
  if (shared.model.scale() == scale) return;
  const unsigned slices = slices_for(team);
  team.scheduler.parallel_for(team.leader, slices, [&](std::size_t slice, unsigned) {
    const std::size_t from = shared.seen.size() * slice / slices, to = shared.seen.size() * (slice + 1) / slices;
    shared.model.normalise(shared.seen.data() + from, to - from, scale);
  });
  shared.model.set_scale(scale);
}

std::uint64_t shared_model_bytes(unsigned helpers, std::uint32_t coded, unsigned order) {
  const unsigned parts = parts_for(helpers, coded, order);
  const std::uint64_t model = FileModel::bytes_for(coded, order);
  return parts == 1 ? model : model + parts * FileModel::bytes_for(coded / parts + 1, order);
}

// At most a part short of 2^20 lines: the four blocks of the lines' ring and of the
// records' (with the cap behind them) then fit rings of 2^22 entries, not 2^23.
std::uint32_t shared_block(std::uint32_t coded, std::uint32_t cap) {
  const std::uint32_t PART = coder::TEAM_PART;
  const std::uint32_t least = (std::min(cap, sizes().shared_block_min) + PART - 1) / PART * PART;
  const std::uint32_t most = std::min<std::uint32_t>((1u << 20) - PART, coder::TEAM_PARTS_MAX * PART);
  return std::clamp<std::uint32_t>(coded / 8 / PART * PART, least, std::max(least, most));
}

template <class State>
bool code_shared(const State& state, Shared& shared, const Team& team, const std::uint8_t* input,
                 std::uint32_t coded, std::uint32_t cap, bool keep, std::uint32_t block, const AfterBlock& after,
                 Coded& out) {
  model::Interval* const intervals = shared.intervals.at_least(2 * std::size_t{block});
  std::uint32_t* const costs = shared.costs.at_least(2 * std::size_t{block});
  if (intervals == nullptr || costs == nullptr) return false;
  const TeamLoops loops{team};
  const coder::TeamBlocks<const TeamLoops, AfterAdapter> blocks{loops, block, intervals, costs, AfterAdapter{&after}};
  // While block b is reached, the pipeline looks up block b + 3 (records), codes block
  // b + 2 (states, sums) and advances the window of block b + 1 (lengths), whose entries
  // reach back its live span; the lines of block b reach back the cap before it.
  const std::uint64_t back = std::max<std::uint64_t>(cap, coder::window_live(limit_of(state)));
  return pass(state, shared, input, coded, keep, 4 * std::uint64_t{block}, 4 * std::uint64_t{block} + cap,
              3 * std::uint64_t{block} + back + 1, blocks, out);
}

template bool code_shared(const NarrowState&, Shared&, const Team&, const std::uint8_t*, std::uint32_t, std::uint32_t,
                          bool, std::uint32_t, const AfterBlock&, Coded&);
template bool code_shared(const ShortState&, Shared&, const Team&, const std::uint8_t*, std::uint32_t, std::uint32_t,
                          bool, std::uint32_t, const AfterBlock&, Coded&);
template bool code_shared(const WideState&, Shared&, const Team&, const std::uint8_t*, std::uint32_t, std::uint32_t,
                          bool, std::uint32_t, const AfterBlock&, Coded&);

}  // namespace reachback::study

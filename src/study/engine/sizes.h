// The sizes at which the study cuts its work: where a file is studied with help, the
// blocks of its pass, how its reach is cut into chunks, how many files may be in flight,
// where a tally stops listing costs, the least block of memory, and which rule codes a
// state of 32 bits. None of them changes a figure; tests and fuzzing set them small, so
// that every cut is reached by inputs of a few hundred bytes. (The coder's own cuts, which
// the study's passes share, are in coder/sizes.h.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace reachback::study {

struct Sizes {
  // A file of more coded positions is studied with the help of idle members (when there
  // may be any): its model in parts, its coding as the coder's pipeline, its reach in
  // chunks. A smaller one is not worth the pipeline's steps.
  std::uint32_t alone_lines_max = 1u << 18;
  // Parts a shared file's model is marked and counted in, for each member that may help
  // (2 .. 64 in all): so that no member takes much more than its share.
  unsigned model_parts_per_member = 2;
  // Lines of a block of a shared file's pass, at least: min(cap, shared_block_min),
  // rounded up to the coder's TEAM_PART. The programs keep it the cap; set smaller, the
  // lines of a block reach back over several blocks before it.
  std::uint32_t shared_block_min = UINT32_MAX;
  // Lines of a chunk of the reach of a shared file: enough chunks for every member, each
  // long beside the cap it may fill behind itself. chunk_lines_min <= chunk_lines_max,
  // and no more than any shared block's lines.
  std::uint32_t chunk_lines_min = 2048, chunk_lines_max = 8192;
  // Files studied ahead of the oldest not yet finished, per member and at most: room
  // for the others to go on through a few hundred small files each while one member
  // studies a file a hundred times their size. What waits costs its figures only.
  std::size_t ahead_per_member = 256, ahead_max = 4096;
  // The reach costs of up to this many of a file's lines are kept as a list, whose
  // percentiles a selection finds; beyond, they are counted (tally.h).
  std::uint32_t costs_listed_max = 1u << 14;
  // Bytes of the smallest block of memory the engine maps (pages.h), which grows from
  // there by doubling: the rows of 1,023 contexts of a file's model, for example.
  std::size_t least_block_bytes = std::size_t{1} << 16;
  // The widest state coded by the rule of the states narrower than 32 bits (on a model of
  // as many bits), 31 .. 32. At 32 that rule is the run's own: a test sets it there and
  // gets the run's figures.
  unsigned short_state_max = 31;
};

// Whether the sizes keep the relations the engine relies on: at least one of each, a
// chunk's least lines no more than its most nor than a shared block's least.
constexpr bool holds(const Sizes& sizes) {
  return sizes.model_parts_per_member >= 1 && sizes.chunk_lines_min >= 1 &&
         sizes.chunk_lines_min <= sizes.chunk_lines_max && sizes.chunk_lines_min <= sizes.shared_block_min &&
         sizes.ahead_per_member >= 1 && sizes.least_block_bytes >= 1;
}
static_assert(holds(Sizes{}));

// The sizes in use: these defaults in the programs; a test or a fuzz target may change
// them before a study starts (which asserts that they hold).
Sizes& sizes();

}  // namespace reachback::study

// The sizes at which the study cuts its work: where a file is studied with help, how its
// reach is cut into chunks, how far a span is filled at a time, and how many files may
// be in flight. None of them changes a figure; tests and fuzzing set them small, so that
// every cut is reached by inputs of a few hundred bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reachback::study {

struct Sizes {
  // A file of more coded positions is studied with the help of idle members: its reach
  // in chunks, its model in parts, its coding as the coder's pipeline. At most, the
  // member keeps every position's step record, written once by the coding pass.
  std::uint32_t alone_lines_max = 1u << 18;
  // Lines of a chunk of the reach of a shared file: enough chunks for every member, each
  // long beside the cap it may fill behind itself.
  std::uint32_t chunk_lines_min = 2048, chunk_lines_max = 16384;
  // Positions filled below a span at a time, as its lines reach back: a line reaches back
  // at most cap - 1 positions, but most stop long before.
  std::uint32_t segment = 512;
  // Files studied ahead of the oldest not yet finished, per member and at most.
  std::size_t ahead_per_member = 64, ahead_max = 1024;
};

// The sizes in use: these defaults in the programs; a test or a fuzz target may change
// them before a study starts.
Sizes& sizes();

}  // namespace reachback::study

// The sizes at which the study cuts its work: where a file is studied with help, how its
// reach is cut into chunks, and how many files may be in flight. None of them changes a figure; tests and fuzzing set them small, so that
// every cut is reached by inputs of a few hundred bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reachback::study {

struct Sizes {
  // A file of more coded positions is studied with the help of idle members (when there
  // may be any): its model in parts, its coding as the coder's pipeline, its reach in
  // chunks. A smaller one is not worth the pipeline's steps.
  std::uint32_t alone_lines_max = 1u << 18;
  // Lines of a chunk of the reach of a shared file: enough chunks for every member, each
  // long beside the cap it may fill behind itself.
  std::uint32_t chunk_lines_min = 2048, chunk_lines_max = 8192;
  // Files studied ahead of the oldest not yet finished, per member and at most: room
  // for the others to go on through a few hundred small files each while one member
  // studies a file a hundred times their size. What waits costs its figures only.
  std::size_t ahead_per_member = 256, ahead_max = 4096;
};

// The sizes in use: these defaults in the programs; a test or a fuzz target may change
// them before a study starts.
Sizes& sizes();

}  // namespace reachback::study

// The sizes at which the verification cuts its work: the lines of a block, and the bytes
// of unp and of the listing gathered before each write. None of them changes a byte of
// the output. Constants in the programs; in the fuzz build, variables that a fuzz target
// sets within the ranges written here (coder/sizes.h says how).
#pragma once

#include <cstddef>
#include <cstdint>

#include "coder/sizes.h"
#include "verify/listing.h"

namespace reachback::verify {

// Lines prepared, decoded, then formatted, together: a whole number of the 8 lanes that
// are decoded side by side, so that a group's positions lie side by side in the ring.
// 8 .. BLOCK_LINES_MAX, in steps of 8.
inline constexpr std::uint32_t BLOCK_LINES_MAX = 64;
REACHBACK_TUNABLE std::uint32_t BLOCK_LINES = BLOCK_LINES_MAX;

// Bytes gathered before one write to the sink, at most the room of their buffers (*_MAX):
// of unp at least a block's lines, BLOCK_LINES .. UNP_CHUNK_MAX; of the listing at least
// its longest line with the 32 bytes that a line's copy may take behind it,
// LISTING_CHUNK_MIN .. LISTING_CHUNK_MAX.
inline constexpr std::size_t UNP_CHUNK_MAX = std::size_t{1} << 16;
REACHBACK_TUNABLE std::size_t UNP_CHUNK = UNP_CHUNK_MAX;
inline constexpr std::size_t LISTING_CHUNK_MIN = listing::LINE_BYTES_MAX + 32;
inline constexpr std::size_t LISTING_CHUNK_MAX = std::size_t{1} << 18;
REACHBACK_TUNABLE std::size_t LISTING_CHUNK = LISTING_CHUNK_MAX;

}  // namespace reachback::verify

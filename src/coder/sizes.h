// The sizes at which the coding pass cuts its work: serial blocks, the window's pieces and
// their chains, a team's parts. None of them changes a state, a length or a figure.
//
// Read me first:
//  - In the programs each is a constant, so the pass compiles as if it were written in.
//  - The fuzz build defines REACHBACK_FUZZ_SIZES: each becomes a variable that a fuzz
//    target sets from its input before a pass, within the range written beside it, so that
//    inputs of a few hundred bytes meet every cut. Scratch and arrays are sized by the
//    constant *_MAX beside it, which no setting may pass.
#pragma once

#include <cstdint>

// A size that the fuzz build tunes: a constant everywhere else.
#if defined(REACHBACK_FUZZ_SIZES)
#define REACHBACK_TUNABLE inline
#else
#define REACHBACK_TUNABLE inline constexpr
#endif

namespace reachback::coder {

// Symbols coded and recorded ahead of their window steps in a serial pass (the run's, and
// a study's file alone), then what comes after them. The rings hold a block more than the
// live window (coder.h checks RING_SIZE against BLOCK_SIZE_MAX; the study sizes its own
// rings for it). 1 .. BLOCK_SIZE_MAX.
inline constexpr std::uint32_t BLOCK_SIZE_MAX = 4096;
REACHBACK_TUNABLE std::uint32_t BLOCK_SIZE = BLOCK_SIZE_MAX;

// Symbols of a piece of the window, whose uncapped lengths wait in a scratch of
// PIECE_SIZE_MAX entries until the piece is done. 1 .. PIECE_SIZE_MAX.
inline constexpr std::uint32_t PIECE_SIZE_MAX = 4096;
REACHBACK_TUNABLE std::uint32_t PIECE_SIZE = PIECE_SIZE_MAX;

// A piece is split into CHAINS chains, each advanced by its own pointer pair, once it has
// CHAIN_MIN symbols a chain at least; a shorter one goes as one window, symbol by symbol.
// 1 .. CHAINS_MAX chains; CHAIN_MIN >= 1.
inline constexpr unsigned CHAINS_MAX = 4;
REACHBACK_TUNABLE unsigned CHAINS = CHAINS_MAX;
REACHBACK_TUNABLE std::uint32_t CHAIN_MIN = 256;

// Symbols of a part of one phase of a team's block (its lookups, its window): the items
// the team shares out. A team's block holds a whole number of them, at most
// TEAM_PARTS_MAX. >= 1.
REACHBACK_TUNABLE std::uint32_t TEAM_PART = 1u << 13;
inline constexpr std::uint32_t TEAM_PARTS_MAX = 1024;

}  // namespace reachback::coder

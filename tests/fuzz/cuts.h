// Where the fuzz targets cut the work: the sizes of coder/sizes.h and verify/sizes.h, the
// run's rings and the base of their cost sums (coder.h), all variables in the fuzz build,
// taken from an input's first bytes, one byte a size, so that the fuzzer chooses them as
// it chooses the input. The ranges are tens where the programs' sizes are thousands: an
// input of a few hundred bytes then meets many blocks, pieces, chains and chunks, and may
// also fit in one; one of a few tens of KiB wraps the rings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "coder/coder.h"
#include "coder/sizes.h"
#include "verify/sizes.h"

namespace fuzz {

// The bytes the choices are taken from, a missing byte read as 0. In a range least ..
// most of at most 256 values, every value is chosen by as many byte values as any other
// (to within one); a wider range is spread over, byte 0 giving least and byte 255 most.
class ChoiceBytes {
 public:
  ChoiceBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t next(std::uint32_t least, std::uint32_t most) {
    const std::uint32_t byte = at_ < size_ ? data_[at_] : 0, span = most - least;
    ++at_;
    return least + (span < 256 ? byte * (span + 1) / 256 : span * byte / 255);
  }
  // The bytes taken so far, at most all of them: the input proper starts there.
  std::size_t taken() const { return at_ < size_ ? at_ : size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0;
};

// The cuts of the run's coding pass and verification, and its rings, from ten bytes.
inline void choose_run_cuts(ChoiceBytes& bytes) {
  namespace coder = reachback::coder;
  namespace verify = reachback::verify;
  // serial blocks, the window's pieces and their chains, a team's parts
  coder::BLOCK_SIZE = bytes.next(1, 256);
  coder::PIECE_SIZE = bytes.next(1, 256);
  coder::CHAINS = bytes.next(1, coder::CHAINS_MAX);
  coder::CHAIN_MIN = bytes.next(1, 64);
  coder::TEAM_PART = bytes.next(1, 64);
  // blocks of whole groups of 8 lines, and the chunks the output is written in
  verify::BLOCK_LINES = 8 * bytes.next(1, verify::BLOCK_LINES_MAX / 8);
  verify::UNP_CHUNK = bytes.next(verify::BLOCK_LINES, 512);
  verify::LISTING_CHUNK = bytes.next(verify::LISTING_CHUNK_MIN, 2048);
  // rings of 2^14 .. 2^20 entries, and cost sums that start 0 .. 255 times 4096 units
  // short of 2^32 (0: the programs' start), so that they wrap within a few thousand bits
  coder::set_ring_size(coder::RING_SIZE_MIN << bytes.next(0, 6));
  coder::RING_COST_BASE = 0u - 4096u * bytes.next(0, 255);
}

// The run's cuts in use, for a finding's log.
inline void describe_run_cuts() {
  namespace coder = reachback::coder;
  namespace verify = reachback::verify;
  std::fprintf(stderr,
               "cuts: coder BLOCK_SIZE %u PIECE_SIZE %u CHAINS %u CHAIN_MIN %u TEAM_PART %u RING_SIZE %u "
               "RING_COST_BASE %u; verify BLOCK_LINES %u UNP_CHUNK %zu LISTING_CHUNK %zu\n",
               coder::BLOCK_SIZE, coder::PIECE_SIZE, coder::CHAINS, coder::CHAIN_MIN, coder::TEAM_PART,
               coder::RING_SIZE, coder::RING_COST_BASE, verify::BLOCK_LINES, verify::UNP_CHUNK,
               verify::LISTING_CHUNK);
}

}  // namespace fuzz

// Verification and dumps: the state dump, and the backward decoding of every state.
//
// Read me first:
//  - Each stored state is decoded by itself, BACKWARDS from its own position f, for
//    window_lengths[f] - 1 symbols: f, f-1, f-2, ... The coder never renormalises, so the
//    further back, the less of a symbol the state still holds; a line is flagged " !!!"
//    when a decoded symbol differs from the input.
//  - Every step takes the TRUE symbol's interval (for the step back and for the cost sum),
//    never the decoded one's, so a mismatch does not end or shorten a line.
//  - Nothing here touches a file or the console: bytes go to ByteSinks that the caller
//    supplies, in chunks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coder/coder.h"
#include "verify/listing.h"

namespace reachback::verify {

class ByteSink {
 public:
  virtual void write(const char* data, std::size_t size) = 0;

 protected:
  ~ByteSink() = default;
};

// ---- Dump

// "dmp": the coded_count states as unsigned 32-bit little-endian words; one write on a
// little-endian host.
void dump_entropy_codes(const std::uint32_t* entropy_codes, std::uint32_t coded_count,
                        ByteSink& dmp);

// ---- Backward decoding

// Writes one "unp" byte and one listing line per coded position, in position order.
void verify_decoding(const std::uint8_t* input_buffer, const std::uint32_t* entropy_codes,
                     const std::uint8_t* window_lengths, std::uint32_t coded_count,
                     ByteSink& unp, ByteSink& listing);

// ---- Listing

// The figure of a listing line: sum / 256 with three decimals, an exact half at the
// fourth decimal rounded up ("%.3f" as the listing needs it). 16 -> "0.063".
// Writes at most listing::FIGURE_MAX chars, no terminator; returns the end.
char* format_figure(char* out, std::uint32_t sum);

}  // namespace reachback::verify

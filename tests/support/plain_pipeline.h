// A plain, obviously right version of the whole pipeline, written straight from the
// definitions with its own tables: every row normalised, a full 64-bit cost history in
// place of the rings, the 8-step search at every decoding step and printf formatting.
// The fast library is compared against it on random inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plain {

struct Run {
  std::vector<std::uint32_t> entropy_codes;
  std::vector<std::uint8_t> window_lengths;
  std::uint64_t total_cost = 0;
  std::uint32_t mncl = 0xFFFFFFFFu;
  std::uint32_t mxcl = 0;
  std::string dmp, unp, listing;
};

// Needs the library's cost_table built (it is checked against the closed form on its own).
Run run(const std::vector<std::uint8_t>& input);

// "%.3f" of sum / 256 with an exact half rounded up, by way of the C library.
std::string figure(std::uint32_t sum);

// The plain 64-bit step back: ((value - low) mod 2^32) * 2^32 / width + 1, low 32 bits.
std::uint32_t reverse_step(std::uint32_t value, std::uint32_t low, std::uint32_t width);

}  // namespace plain

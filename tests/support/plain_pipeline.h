// A plain, obviously right version of the whole pipeline, written straight from the
// definitions with its own tables: every row normalised, a full 64-bit cost history in
// place of the rings, the 8-step search at every decoding step, the plain division and
// printf formatting. The fast library is compared against it on random inputs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plain {

// The model's tables as counting the input and normalising every one of the 65,536 rows
// leaves them. A row that counts nothing is all zeros, and so are its prefix sums and its
// worst cost: only the rows of the contexts that the input holds are kept, and every
// other one reads as zeros. Needs the library's cost_table built (it is checked against
// the closed form on its own).
struct Model {
  explicit Model(const std::vector<std::uint8_t>& input);

  struct Row {
    std::array<std::uint32_t, 256> cells{};
    std::uint32_t worst = 0;
  };
  std::map<std::uint32_t, Row> rows;  // by context (next2 << 8) | next1

  std::uint32_t worst(std::uint8_t next2, std::uint8_t next1) const;
  const std::uint32_t* row(std::uint8_t next2, std::uint8_t next1) const;
  void interval(std::uint8_t next2, std::uint8_t next1, std::uint8_t symbol, std::uint32_t& low,
                std::uint32_t& width) const;
  // the number of cells among row[0..254] that are <= value
  std::uint8_t find(std::uint8_t next2, std::uint8_t next1, std::uint32_t value) const;
};

// The decodability window over a full 64-bit cost history, one symbol at a time: cost[n]
// and worst[n] of symbols n = 1 .. cost.size() - 1 (entry 0 stands for the point before
// the first symbol). `limit` in cost units: the run's is 8192, 32 bits; a W-bit state's
// is 256 * W.
struct Window {
  std::vector<std::uint8_t> lengths;  // of position n - 1, capped at 255
  std::uint32_t mncl = 0xFFFFFFFFu;
  std::uint32_t mxcl = 0;
  std::uint64_t window_sum = 0;  // of the uncapped lengths
  std::uint64_t base = 0;        // window_base after the last symbol
};
Window window(const std::vector<std::uint32_t>& cost, const std::vector<std::uint32_t>& worst,
              std::uint64_t limit = 8192);

struct Run {
  std::vector<std::uint32_t> entropy_codes;
  std::vector<std::uint8_t> window_lengths;
  std::uint64_t total_cost = 0;
  std::uint32_t mncl = 0xFFFFFFFFu;
  std::uint32_t mxcl = 0;
  std::uint64_t window_sum = 0;
  std::string dmp, unp, listing;
};

Run run(const std::vector<std::uint8_t>& input);
Run run(const std::vector<std::uint8_t>& input, const Model& model);  // the model of that input

// The true reach of every coded position: decode backwards from its state through the
// true symbols' intervals, with the search and the division, until a symbol differs,
// position 0 or the cap.
std::vector<std::uint16_t> reach(const Model& model, const std::vector<std::uint8_t>& input,
                                 const std::vector<std::uint32_t>& entropy_codes, std::uint32_t cap);

// "%.3f" of sum / 256 with an exact half rounded up, by way of the C library.
std::string figure(std::uint32_t sum);

// The plain 64-bit step back: ((value - low) mod 2^32) * 2^32 / width + 1, low 32 bits.
std::uint32_t reverse_step(std::uint32_t value, std::uint32_t low, std::uint32_t width);

}  // namespace plain

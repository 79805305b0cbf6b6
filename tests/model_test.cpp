// The code-length table against its closed form, and the context statistics against the
// worked examples, a linear search and the plain pipeline's model.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model/model.h"
#include "support/model_fixture.h"
#include "support/plain_pipeline.h"

namespace model = reachback::model;

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Tests on context statistics call the inherited count_and_normalise first, then read the result
// from tables in the model namespace; nothing is returned. A later call therefore changes what the
// same lookups see, so expectations on one input must come before the next input is counted.
class ModelTest : public support::ModelFixture {};

// ---- Cost table

std::uint32_t crc32_of(const std::int32_t* entries, std::size_t count) {
  // Reflected CRC-32: the register starts as all ones and is inverted at the end. Bytes are taken
  // out by shifts, so the checksum does not depend on the byte order of the host.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < count; ++i) {
    const auto word = static_cast<std::uint32_t>(entries[i]);
    for (int k = 0; k < 4; ++k) {  // little-endian bytes
      crc ^= (word >> (8 * k)) & 0xFFu;
      // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
      // applied without a branch.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

TEST_F(ModelTest, CostTableIsTheClosedFormEverywhere) {
  // 4096 - floor(256 * log2 i). Away from the powers of two 256 * log2 i is at least
  // 5e-6 from an integer, so an extended-precision log2 floors it right; at 2^j it is 256j.
  std::int64_t total = 0;
  for (std::uint32_t i = 0; i < model::COST_TABLE_SIZE; ++i) {
    // Index 0 has no logarithm, so its entry is a fixed 8192, twice the 4096 of index 1.
    std::int32_t expected = 8192;
    if (i != 0) {
      const bool power_of_two = (i & (i - 1)) == 0;
      // For i = 8 the exact branch gives 256 * 3 = 768, entry 3328; for i = 3, 256 * log2 3 is
      // about 405.75, floored to 405, entry 3691.
      const auto scaled = power_of_two
                              ? static_cast<std::int32_t>(256 * std::countr_zero(i))
                              : static_cast<std::int32_t>(std::floor(256.0L * std::log2l(i)));
      expected = 4096 - scaled;
    }
    ASSERT_EQ(model::cost_table[i], expected) << "index " << i;
    total += model::cost_table[i];
  }
  // The sum and the checksum pin the table without relying on log2l; the checksum also depends on
  // the order of the entries.
  EXPECT_EQ(total, 24242956);
  EXPECT_EQ(crc32_of(model::cost_table, model::COST_TABLE_SIZE), 0x44994DE0u);
}

// The pair 65358 and 65359 marks the last index that costs 2 and the first that costs 1.
TEST_F(ModelTest, CostTableReferenceEntries) {
  const std::pair<std::uint32_t, std::int32_t> cases[] = {
      {0, 8192},     {1, 4096},     {2, 3840},     {3, 3691},     {4, 3584},    {5, 3502},
      {8, 3328},     {100, 2396},   {255, 2050},   {256, 2048},   {257, 2047},  {2048, 1280},
      {4095, 1025},  {4096, 1024},  {4097, 1024},  {8192, 768},   {16384, 512}, {21845, 406},
      {32767, 257},  {32768, 256},  {32769, 256},  {43690, 150},  {65358, 2},   {65359, 1},
      {65535, 1}};
  for (const auto& [index, entry] : cases) EXPECT_EQ(model::cost_table[index], entry) << index;
}

// The index is width >> 16: 0x55555555 gives 0x5555 = 21845, cost 406. Every width below 65536
// falls on entry 0 and costs 8192.
TEST_F(ModelTest, CostOfLooksUpTheTopSixteenBits) {
  const std::pair<std::uint32_t, std::int32_t> cases[] = {
      {0, 8192},          {1, 8192},          {65535, 8192},       {65536, 4096},
      {0x80000000u, 256}, {0xFFFF0000u, 1},   {0xFFFFFFFFu, 1},    {0x55555555u, 406},
      {0xAAAAAAAAu, 150}, {65537, 4096}};
  for (const auto& [width, cost] : cases) EXPECT_EQ(model::cost_of(width), cost) << width;
}

// ---- Context statistics

TEST_F(ModelTest, ShortInputsCountNothing) {
  // A symbol is counted only when two bytes follow it, so three bytes are the least that fill a
  // cell.
  for (const std::string input : {"", "a", "ab"}) {
    count_and_normalise(bytes_of(input));
    for (std::size_t cell = 0; cell < std::size(model::freq_table); ++cell)
      ASSERT_EQ(model::freq_table[cell], 0u) << "input '" << input << "' cell " << cell;
    for (std::uint32_t worst : model::worst_cost_table) ASSERT_EQ(worst, 0u) << input;
  }
}

TEST_F(ModelTest, ContextSeenOnce) {
  count_and_normalise(bytes_of("abc"));  // symbol a in the context next1 = b, next2 = c
  const std::uint32_t* row = model::context_row('c', 'b');
  // A row holds cumulative upper bounds: cell k is where symbol k ends and k + 1 begins. A lone
  // symbol takes the whole range up to 0xFFFFFFFF.
  for (unsigned k = 0; k < 256; ++k) EXPECT_EQ(row[k], k < 'a' ? 0u : 0xFFFFFFFFu) << k;
  const model::Interval a = model::symbol_interval('c', 'b', 'a');
  EXPECT_EQ(a.low, 0u);
  EXPECT_EQ(a.width, 0xFFFFFFFFu);
  // The index is next2 << 8 | next1, here 'c' = 0x63 above 'b' = 0x62.
  EXPECT_EQ(model::worst_cost_table[0x6362], 1u);
}

TEST_F(ModelTest, ContextWithTwoSymbols) {
  count_and_normalise(bytes_of("xabyabxab"));  // context (a, b): x twice, y once
  const std::uint32_t* row = model::context_row('b', 'a');
  for (unsigned k = 0; k < 256; ++k) {
    // x has two of the three counts, so its bound is 0xFFFFFFFF * 2 / 3 = 0xAAAAAAAA.
    const std::uint32_t expected = k < 'x' ? 0u : k == 'x' ? 0xAAAAAAAAu : 0xFFFFFFFFu;
    EXPECT_EQ(row[k], expected) << k;
  }
  // An absent symbol gets width 0 at the bound reached so far: w lies before x at 0, z after y at
  // 0xFFFFFFFF.
  const struct {
    std::uint8_t symbol;
    std::uint32_t low, width;
  } intervals[] = {{'x', 0, 0xAAAAAAAAu}, {'y', 0xAAAAAAAAu, 0x55555555u}, {'w', 0, 0},
                   {'z', 0xFFFFFFFFu, 0},  {0, 0, 0},                        {255, 0xFFFFFFFFu, 0}};
  for (const auto& c : intervals) {
    const model::Interval interval = model::symbol_interval('b', 'a', c.symbol);
    EXPECT_EQ(interval.low, c.low) << int{c.symbol};
    EXPECT_EQ(interval.width, c.width) << int{c.symbol};
  }
  // One count of three has width 0x55555555, which costs 406.
  EXPECT_EQ(model::worst_cost_table[0x6261], 406u);
  // Upper bounds are exclusive, so 0xAAAAAAAA already belongs to y. 0xFFFFFFFF lies past every
  // interval and yields 255.
  const std::pair<std::uint32_t, std::uint8_t> finds[] = {
      {0, 'x'}, {0xAAAAAAA9u, 'x'}, {0xAAAAAAAAu, 'y'}, {0xFFFFFFFEu, 'y'}, {0xFFFFFFFFu, 255}};
  for (const auto& [value, symbol] : finds)
    EXPECT_EQ(model::find_symbol('b', 'a', value), symbol) << value;
  // the four other contexts are seen once each
  for (const auto& [next2, next1] : {std::pair{'y', 'b'}, {'a', 'y'}, {'x', 'b'}, {'a', 'x'}})
    EXPECT_EQ(model::worst_cost_table[model::context_index(next2, next1)], 1u);
}

TEST_F(ModelTest, EdgeSymbolsAndUnseenContexts) {
  // symbol 0 is the only one in context (1, 1); symbol 255 the only one in (2, 2)
  count_and_normalise({0, 1, 1, 255, 2, 2});
  // Symbol 0 has no cell before it in its row, so its low must be 0 and not the last bound of the
  // neighbouring row.
  const model::Interval zero = model::symbol_interval(1, 1, 0);
  EXPECT_EQ(zero.low, 0u);
  EXPECT_EQ(zero.width, 0xFFFFFFFFu);
  const model::Interval top = model::symbol_interval(2, 2, 255);
  EXPECT_EQ(top.low, 0u);
  EXPECT_EQ(top.width, 0xFFFFFFFFu);
  // Cells 0 to 254 are zero in both rows, so every value passes them all and the search ends at
  // 255. The result alone does not tell an unseen context from one holding symbol 255.
  for (std::uint32_t value : {0u, 1u, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    EXPECT_EQ(model::find_symbol(2, 2, value), 255) << value;
    EXPECT_EQ(model::find_symbol(7, 7, value), 255) << value;  // unseen
  }
  for (unsigned s = 0; s < 256; ++s) {
    const model::Interval unseen = model::symbol_interval(7, 7, static_cast<std::uint8_t>(s));
    EXPECT_EQ(unseen.low, 0u);
    EXPECT_EQ(unseen.width, 0u);
  }
  EXPECT_EQ(model::worst_cost_table[model::context_index(7, 7)], 0u);
}

TEST_F(ModelTest, WorstCostOfLargeTotals) {
  // 0xFFFFFFFF / 65535 = 65537, whose top half is 1: cost 4096. With a total of 65536 the quotient
  // is 65535, whose top half is 0: cost 8192. The worst cost follows from a single count in the
  // total, even though the only symbol here owns the whole range.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{65535, 4096}, {65536, 8192}};
  for (const auto& [total, worst] : cases) {
    // The last two bytes have no full context, hence total + 2 bytes for total counts.
    count_and_normalise(std::vector<std::uint8_t>(total + 2, 'a'));
    EXPECT_EQ(model::worst_cost_table[model::context_index('a', 'a')], worst) << total;
  }
}

// The 8-step search against a linear count, on rows with ties, runs of width 0 and
// values on, just below and just above every bound.
TEST_F(ModelTest, FindSymbolMatchesLinearSearch) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // few distinct symbols in few contexts gives long runs of width 0
    const unsigned alphabet = 1 + random() % (seed % 2 ? 4 : 256);
    std::vector<std::uint8_t> input(3 + random() % 3000);
    // The multiplier spreads the symbols over the byte range: an alphabet of 3 gives 0, 85 and
    // 170.
    for (auto& byte : input) byte = static_cast<std::uint8_t>(random() % alphabet * (256 / alphabet));
    count_and_normalise(input);
    for (std::size_t i = 0; i + 2 < input.size(); ++i) {
      const std::uint8_t next1 = input[i + 1], next2 = input[i + 2];
      const std::uint32_t* row = model::context_row(next2, next1);
      const std::uint32_t bound = row[random() % 256];
      // Unsigned wrap is harmless here: a bound of 0 probes 0xFFFFFFFF, and a bound of 0xFFFFFFFF
      // probes 0.
      for (std::uint32_t value : {bound - 1, bound, bound + 1, static_cast<std::uint32_t>(random())}) {
        unsigned linear = 0;
        // Bounds never decrease, so the number of bounds at or below the value is the symbol's
        // index. Leaving out cell 255 caps the count at 255.
        for (unsigned k = 0; k < 255; ++k) linear += value >= row[k] ? 1 : 0;
        ASSERT_EQ(model::find_symbol(next2, next1, value), linear) << "value " << value;
      }
    }
  }
}

// Normalising only the seen rows must leave exactly what a pass over every row leaves.
TEST_F(ModelTest, NormaliseMatchesFullPass) {
  for (std::uint32_t seed : {3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<std::uint8_t> input(200000);
    // Seed 3 spreads the input over all byte values, about three symbols per context; seed 4 uses
    // seven letters, so at most 49 contexts are seen and nearly all rows stay unseen.
    for (auto& byte : input) byte = static_cast<std::uint8_t>(seed == 3 ? random() : random() % 7 + 'a');
    const plain::Model expected(input);
    count_and_normalise(input);
    // Unseen contexts are compared too, since a row skipped by mistake or left with old values
    // would show only there.
    for (std::size_t context = 0; context < model::CONTEXT_COUNT; ++context) {
      const auto next2 = static_cast<std::uint8_t>(context >> 8), next1 = static_cast<std::uint8_t>(context);
      const std::uint32_t* row = expected.row(next2, next1);
      for (std::size_t symbol = 0; symbol < 256; ++symbol)
        ASSERT_EQ(model::freq_table[context << 8 | symbol], row[symbol]) << "context " << context << ", symbol " << symbol;
      ASSERT_EQ(model::worst_cost_table[context], expected.worst(next2, next1)) << "context " << context;
    }
  }
}

}  // namespace

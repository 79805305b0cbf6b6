// The plain study over the state's width and the model's order: at order 2 and 32 bits
// against the plain pipeline, at the other orders and widths against cases worked by
// hand, and on book1 against the figures the study is known to give there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "model/model.h"
#include "support/plain_pipeline.h"
#include "support/plain_study.h"
#include "support/shapes.h"

namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

class PlainStudyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { reachback::model::build_cost_table(); }
};

// ---- Order 2, 32 bits: the run

// States, window and reach as the plain pipeline gives them, on tiny inputs, on random
// bytes and on every shape, at the cap the study starts at and at the smallest it takes.
TEST_F(PlainStudyTest, OrderTwoOf32BitsIsThePlainPipeline) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> inputs = {
      {"empty", {}}, {"one byte", bytes("a")}, {"two bytes", bytes("ab")}, {"cbccc", bytes("cbccc")}};
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> input(3 + random() % 60);
    for (auto& byte : input) byte = static_cast<std::uint8_t>('a' + random() % 3);
    inputs.push_back({"random, seed " + std::to_string(seed), input});
  }
  for (std::uint32_t seed = 1; seed <= std::size(support::SHAPES); ++seed) {
    std::mt19937 random(seed);
    const support::Shape& shape = support::SHAPES[seed % std::size(support::SHAPES)];
    inputs.push_back({std::string(shape.name) + ", seed " + std::to_string(seed),
                      support::shaped_input(shape, 2000 + random() % 6000, random)});
  }
  for (const auto& [name, input] : inputs) {
    const plain::Model model(input);
    const plain::Run run = plain::run(input, model);
    for (const std::uint32_t cap : {8192u, 254u}) {
      SCOPED_TRACE(name + ", cap " + std::to_string(cap));
      const plain::Study studied = plain::study(input, 2, 32, cap);
      ASSERT_EQ(studied.entropy_codes, std::vector<std::uint64_t>(run.entropy_codes.begin(), run.entropy_codes.end()));
      ASSERT_EQ(studied.window_lengths, run.window_lengths);
      const std::vector<std::uint16_t> reach = plain::reach(model, input, run.entropy_codes, cap);
      ASSERT_EQ(studied.reach, std::vector<std::uint32_t>(reach.begin(), reach.end()));
      EXPECT_EQ(studied.total_cost, run.total_cost);
      EXPECT_EQ(studied.figures.cl_bits, static_cast<std::int32_t>(run.total_cost >> 8));
      EXPECT_EQ(studied.figures.mncl, static_cast<std::int32_t>(run.mncl));
      EXPECT_EQ(studied.figures.mxcl, static_cast<std::int32_t>(run.mxcl));
      EXPECT_EQ(studied.figures.window_sum, run.window_sum);
      EXPECT_EQ(studied.figures.lines, run.entropy_codes.size());
    }
  }
}

// ---- Other orders and widths, by hand

// Costs used below: width 0x7FFFFFFF costs 4096 - floor(256 log2 0x7FFF) = 257, 0x80000000
// costs 256, 0xFFFFFFFF costs 1, 0x0FFFFFFF costs 1025, 0x10000000 costs 1024.
struct HandCase {
  const char* name;
  std::string input;
  unsigned order, state_bits;
  std::vector<std::uint64_t> states;
  std::vector<std::uint64_t> costs;  // of each coded symbol
  std::vector<std::uint8_t> lengths;
  std::vector<std::uint32_t> reach;
};

const HandCase HAND_CASES[] = {
    // Order 0: all six bytes coded, in one context of T = 6: a in [0, 0x7FFFFFFF), b in
    // [0x7FFFFFFF, 0xFFFFFFFF). The first state is the top of a: low + width - 1. Then
    // b: 0x7FFFFFFF + floor(s / 2); a: floor(s * 0x7FFFFFFF / 2^32) = s / 2 - 1 for even s.
    // The step back through b is (v - 0x7FFFFFFF) * 2 + 1, through a 2v + floor(2v / 0x7FFFFFFF)
    // + 1; from 0x5BFFFFFE it gives 0xB7FFFFFE, 0x6FFFFFFF, 0xE0000000, 0xC0000003, 0x80000009:
    // each + 1 lifts the value, and position 0's state sat at the very top of a, so it
    // decodes b there: r(5) = 5. From 0xBFFFFFFE the first step back already gives
    // 0x7FFFFFFF, b again: r(1) = 1. Worst cost cost(0x2AAAAAAA) = 662 never drops a symbol.
    {"order 0, 32 bits", "abbaba", 0, 32,
     {0x7FFFFFFE, 0xBFFFFFFE, 0xDFFFFFFE, 0x6FFFFFFE, 0xB7FFFFFE, 0x5BFFFFFE},
     {257, 256, 256, 257, 256, 257},
     {1, 2, 3, 4, 5, 6},
     {1, 1, 2, 3, 4, 5}},
    // The same at 64 bits: the first state is (low + width) * 2^32 - 1; the 32 bits below
    // the scale absorb the + 1 of every step back, and each state decodes back to position 0.
    {"order 0, 64 bits", "abbaba", 0, 64,
     {0x7FFFFFFEFFFFFFFF, 0xBFFFFFFE7FFFFFFF, 0xDFFFFFFE3FFFFFFF, 0x6FFFFFFE40000001, 0xB7FFFFFE20000000,
      0x5BFFFFFE58000001},
     {257, 256, 256, 257, 256, 257},
     {1, 2, 3, 4, 5, 6},
     {1, 2, 3, 4, 5, 6}},
    // Order 1: four of five bytes coded, each predicted from the byte after it. Context a
    // (positions 0, 2) holds a and b as above; context b (positions 1, 3) only a, of width
    // 0xFFFFFFFF, which steps s to s - 1 and back to v + 1. 0x7FFFFFFE, 0x7FFFFFFD, then b:
    // 0x7FFFFFFF + 0x3FFFFFFE, then 0xBFFFFFFC. Every step back here is exact.
    {"order 1, 32 bits", "aabab", 1, 32,
     {0x7FFFFFFE, 0x7FFFFFFD, 0xBFFFFFFD, 0xBFFFFFFC},
     {257, 1, 256, 1},
     {1, 2, 3, 4},
     {1, 2, 3, 4}},
    // The same at 64 bits: 0x7FFFFFFE FFFFFFFF; minus ceil(s / 2^32) = 0x7FFFFFFF through
    // context b; 0x7FFFFFFF * 2^32 + floor(s / 2) through b; minus 0xBFFFFFFF. From the
    // third state: back through b, 0x7FFFFFFE 80000001 (the true one + 1), which is
    // 0x7FFFFFFF * 0xFFFFFFFF, so back through context b's a it becomes exactly
    // 0x7FFFFFFF 00000001: above the top of a, which decodes as b. r(2) = 2, where 32 bits
    // reach 3: more state bits need not reach further.
    {"order 1, 64 bits", "aabab", 1, 64,
     {0x7FFFFFFEFFFFFFFF, 0x7FFFFFFE80000000, 0xBFFFFFFE40000000, 0xBFFFFFFD80000001},
     {257, 1, 256, 1},
     {1, 2, 3, 4},
     {1, 2, 2, 3}},
    // Order 0 at 9 bits, on a model of 9 bits: M = 511, T = 6, a in [0, 255), b in
    // [255, 511). Width 255 costs 258 (as 255 * 2^23 = 0x7F800000), 256 costs 256 (2^31).
    // From 511: a, 0 + floor(511 * 255 / 512) = 254; b, 255 + floor(254 * 256 / 512) =
    // 382; b, 446; a, floor(446 * 255 / 512) = 222; b, 366; a, 182. Back through b is
    // (v - 255) * 2 + 1, through a floor(v * 512 / 255) + 1: from 182, 366 (b), 223 (a),
    // 448 (b), 387 (b), 265, which is b at position 0: r(5) = 5. The window's limit is
    // 2304, above the whole cost.
    {"order 0, 9 bits", "abbaba", 0, 9,
     {254, 382, 446, 222, 366, 182},
     {258, 256, 256, 258, 256, 258},
     {1, 2, 3, 4, 5, 6},
     {1, 1, 2, 3, 4, 5}},
    // Order 3: only position 0 is coded, alone in its context: width 0xFFFFFFFF.
    {"order 3", "abcd", 3, 32, {0xFFFFFFFE}, {1}, {1}, {1}},
    {"order 3, nothing coded", "abc", 3, 32, {}, {}, {}, {}},
};

TEST_F(PlainStudyTest, HandWorkedOrdersAndWidths) {
  for (const HandCase& c : HAND_CASES) {
    SCOPED_TRACE(c.name);
    const plain::Study studied = plain::study(bytes(c.input), c.order, c.state_bits, 8192);
    EXPECT_EQ(studied.entropy_codes, c.states);
    EXPECT_EQ(studied.window_lengths, c.lengths);
    EXPECT_EQ(studied.reach, c.reach);
    std::uint64_t total_cost = 0;
    for (std::size_t f = 0; f < c.costs.size(); ++f) {
      total_cost += c.costs[f];
      // reach_cost: the costs of positions f - r + 1 .. f
      std::uint64_t reach_cost = 0;
      for (std::size_t q = f + 1 - c.reach[f]; q <= f; ++q) reach_cost += c.costs[q];
      EXPECT_EQ(studied.reach_cost[f], reach_cost) << "position " << f;
    }
    EXPECT_EQ(studied.total_cost, total_cost);
    EXPECT_EQ(studied.figures.lines, c.states.size());
    EXPECT_EQ(studied.figures.bytes, c.input.size());
  }
}

// Sixteen symbols, once each, at order 0: the k-th letter's cell is k * 2^28 - 1, so a
// has [0, 0x0FFFFFFF) and costs 1025, every other letter a width of exactly 2^28 and
// costs 1024; the worst cost is 1025. Through such a letter a state steps as
// low + floor(s / 16): its hex digits are the newest letters' (a = 0, b = 1, ...), as
// 0xFEDCBA97 after p; each step back is (v - low) * 16 + 1, which drops the top digit and
// fills in from below with ...2221.
const std::string SIXTEEN = "abcdefghijklmnop";

// The window's limit is 256 W. At 32 bits, symbol 9: worst(0) + cost(2 .. 9) = 0 + 8 * 1024
// = 8192 reaches the limit (the test drops on equality) and 1025 + 7 * 1024 = 8193 too,
// 1025 + 6 * 1024 = 7169 stops: L = 7 from there on. At 40 bits the same happens at symbol
// 11 against 10240, L = 9; at 64 bits 15 * 1024 never reaches 16384.
// Reach at 32 bits: a state holds the eight newest digits, the oldest one low (the lows
// k * 2^28 - 1 borrow from it). A step back, (v - low) * 16 + 1 = (v - digit * 2^28) * 16
// + 17, shifts the digits up, raises the next one by 1 again and fills in 2s from below:
// eight steps leave 0x22222221, which decodes as c. So r(f) = 8, or 9 where position
// f - 8 holds c (f = 10). In the states of f = 8 and 9 (0x8765431F, 0x98765430) the start
// state and a's narrower interval have lowered the oldest digits by more: they reach 7.
// At 64 bits the state holds all sixteen digits.
TEST_F(PlainStudyTest, TheWindowLimitAndTheReachGrowWithTheState) {
  const struct {
    unsigned state_bits;
    std::vector<std::uint8_t> lengths;
    std::uint64_t window_sum;
    std::vector<std::uint32_t> reach;  // empty: not worked out
  } cases[] = {
      {32, {1, 2, 3, 4, 5, 6, 7, 8, 7, 7, 7, 7, 7, 7, 7, 7}, 92, {1, 2, 3, 4, 5, 6, 7, 8, 7, 7, 9, 8, 8, 8, 8, 8}},
      {40, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 9, 9, 9, 9, 9, 9}, 109, {}},
      {64, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 136,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.state_bits) + " bits");
    const plain::Study studied = plain::study(bytes(SIXTEEN), 0, c.state_bits, 8192);
    EXPECT_EQ(studied.window_lengths, c.lengths);
    EXPECT_EQ(studied.figures.window_sum, c.window_sum);
    EXPECT_EQ(studied.figures.mncl, 1);
    EXPECT_EQ(studied.figures.mxcl, *std::max_element(c.lengths.begin(), c.lengths.end()));
    EXPECT_EQ(studied.total_cost, 1025u + 15 * 1024);
    if (!c.reach.empty()) {
      EXPECT_EQ(studied.reach, c.reach);
    }
  }
  EXPECT_EQ(plain::study(bytes(SIXTEEN), 0, 64, 8192).entropy_codes.back(), 0xFEDCBA97654320FFu);
}

// The figures of the sixteen symbols at 32 bits, and of "abbaba" (above) cut at a cap of 3.
TEST_F(PlainStudyTest, Figures) {
  const plain::Study sixteen = plain::study(bytes(SIXTEEN), 0, 32, 8192);
  const plain::StudyFigures& figures = sixteen.figures;
  EXPECT_EQ(figures.bytes, 16u);
  EXPECT_EQ(figures.lines, 16u);
  EXPECT_EQ(figures.cl_bits, 64);  // 16385 >> 8
  EXPECT_EQ(figures.sums.flagged, 0u);
  EXPECT_EQ(figures.sums.reach_sum, 99u);
  // reach costs: 1025 + 1024 k for f = k <= 7; 7168, 7168, 9216, then 8192 five times
  EXPECT_EQ(figures.sums.reach_cost_sum, 36872u + 64512u);
  EXPECT_EQ(figures.median_reach, 7u);  // the 8th of 1 .. 7, 7, 7, 8 (six times), 9
  EXPECT_EQ(figures.p99_reach, 9u);
  EXPECT_EQ(figures.max_reach, 9u);
  EXPECT_EQ(figures.median_reach_cost, 7168u);  // the 8th of 16
  EXPECT_EQ(figures.p10_reach_cost, 2049u);     // the 2nd
  EXPECT_EQ(figures.sums.capped, 0u);
  EXPECT_EQ(figures.sums.reaching_window, 16u);
  EXPECT_EQ(figures.sums.excess_sum, 16 + 7);  // r = L up to f = 7; r - L = 0, 0, 2, 1, 1, 1, 1, 1 after
  ASSERT_EQ(sixteen.by_length.size(), 8u);
  const plain::LengthStudy& seven = sixteen.by_length[6];  // f = 6 and 8 .. 15: reach 7, 7, 7, 9, 8 ...
  EXPECT_EQ(seven.window_length, 7u);
  EXPECT_EQ(seven.lines, 9u);
  EXPECT_EQ(seven.flagged, 0u);
  EXPECT_EQ(seven.reach_sum, 70u);
  EXPECT_EQ(seven.reach_cost_sum, 7169u + 64512u);
  EXPECT_EQ(seven.p10, 7u);     // the 1st of 9
  EXPECT_EQ(seven.median, 8u);  // the 5th
  EXPECT_EQ(seven.p90, 9u);     // the 9th
  EXPECT_EQ(seven.max, 9u);
  EXPECT_EQ(sixteen.reach_histogram.at({7, 7}), 3u);
  EXPECT_EQ(sixteen.reach_histogram.at({7, 8}), 5u);
  EXPECT_EQ(sixteen.reach_histogram.at({7, 9}), 1u);
  EXPECT_EQ(sixteen.reach_histogram.size(), 10u);  // (L, L) for L = 1 .. 8, (7, 8), (7, 9)
  EXPECT_EQ(sixteen.reach_bits_histogram.at({7, 28}), 3u);  // 7169, 7168, 7168 / 256
  EXPECT_EQ(sixteen.reach_bits_histogram.at({7, 32}), 5u);
  EXPECT_EQ(sixteen.reach_bits_histogram.at({7, 36}), 1u);
  EXPECT_EQ(sixteen.reach_bits_histogram.at({8, 32}), 1u);  // 8193 / 256

  // reach 1, 1, 2, 3, 3, 3 against lengths 1 .. 6
  const plain::StudyFigures cut = plain::study(bytes("abbaba"), 0, 32, 3).figures;
  EXPECT_EQ(cut.sums.capped, 3u);
  EXPECT_EQ(cut.sums.flagged, 2u);          // 3 < 5 - 1 and 3 < 6 - 1
  EXPECT_EQ(cut.sums.reaching_window, 1u);  // position 0 only
  EXPECT_EQ(cut.sums.excess_sum, -2);       // 1 + 0 + 0 + 0 - 1 - 2

  const plain::StudyFigures none = plain::study(bytes("abc"), 3, 64, 8192).figures;
  EXPECT_EQ(none.mncl, -1);
  EXPECT_EQ(none.mxcl, 0);
  EXPECT_EQ(none.median_reach, 0u);
  EXPECT_EQ(plain::mean(static_cast<std::int64_t>(none.sums.reach_sum), none.lines), "NA");
}

// A context of more positions than a 9-bit scale has values: "0", "1", then 598 a at order
// 0, T = 600 > M = 511. floor(511 * 1 / 600) would leave "0" no width; with one value set
// aside for each of the n = 3 symbols the cells are 1 + floor(508 / 600) = 1,
// 2 + floor(1016 / 600) = 3 and 3 + 508 = 511: widths 1, 2 and 508, costing 2304, 2048
// and 3 (508 * 2^23 reads as 65,024). A symbol of width 1 steps every state onto its low
// bound: "0" to 0, "1" to 1, the first a to 3 + floor(508 / 512) = 3. The worst cost is
// that of width 1, 2304, the whole window's limit at 9 bits: the window holds up to n =
// 87 (2048 + 85 * 3 < 2304), then only the symbol itself, whose stop test always meets
// the worst cost of the symbol before it.
TEST_F(PlainStudyTest, AValueSetAsideForEachSymbol) {
  std::vector<std::uint8_t> input(600, 'a');
  input[0] = '0';
  input[1] = '1';
  const plain::Study studied = plain::study(input, 0, 9, 8192);
  EXPECT_EQ(studied.total_cost, 2304u + 2048 + 598 * 3);
  EXPECT_EQ(std::vector<std::uint64_t>(studied.entropy_codes.begin(), studied.entropy_codes.begin() + 3),
            (std::vector<std::uint64_t>{0, 1, 3}));
  std::vector<std::uint8_t> lengths(600, 1);
  for (std::uint8_t n = 1; n <= 87; ++n) lengths[n - 1] = n;
  EXPECT_EQ(studied.window_lengths, lengths);
  EXPECT_EQ(studied.figures.mxcl, 87);
  EXPECT_EQ(studied.figures.window_sum, 87u * 88 / 2 + 513);
  // the state of "1" steps back to 1, which is "1" again, not "0"; a's to 1, which is "1"
  EXPECT_EQ(studied.reach[1], 1u);
  EXPECT_EQ(studied.reach[2], 2u);
}

// Means as the study's tables print them: an exact half goes up, towards +infinity.
TEST(PlainStudyMeans, RoundExactHalvesUp) {
  EXPECT_EQ(plain::mean(7, 2), "3.500");
  EXPECT_EQ(plain::mean(1, 2000), "0.001");
  EXPECT_EQ(plain::mean(-1, 2000), "0.000");
  EXPECT_EQ(plain::mean(-3, 2000), "-0.001");
  EXPECT_EQ(plain::mean(2, 3), "0.667");
}

// ---- book1

// The figures the study gives on book1 for seven (order, width) pairs, cap 8192.
TEST_F(PlainStudyTest, Book1) {
  std::ifstream file(REACHBACK_BOOK1, std::ios::binary);
  if (!file) GTEST_SKIP() << "no book1 at " << REACHBACK_BOOK1;
  const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(file)), {});
  const struct {
    unsigned order, state_bits;
    std::optional<std::int32_t> cl_bits;
    std::optional<std::uint64_t> flagged;
    std::optional<std::string> mean_reach;
    std::optional<std::uint64_t> reaching_window;
    std::optional<std::string> mean_reach_bits;
  } cases[] = {
      {2, 32, 2165091, 1320, "11.041", 753116, "30.023"},
      {2, 64, {}, {}, "22.423", {}, "62.050"},
      {3, 32, {}, 7776, {}, {}, {}},
      {0, 48, 3482918, {}, "10.214", {}, {}},
      // on a model of as many bits as the state
      {2, 9, 2180048, 125, "2.896", {}, "7.327"},
      {0, 12, 3486546, {}, "2.239", {}, {}},
      {3, 16, {}, 7595, {}, {}, "14.193"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("order " + std::to_string(c.order) + ", " + std::to_string(c.state_bits) + " bits");
    const plain::StudyFigures figures = plain::study(input, c.order, c.state_bits, 8192).figures;
    ASSERT_EQ(figures.lines, input.size() - c.order);
    const auto lines = figures.lines;
    if (c.cl_bits) {
      EXPECT_EQ(figures.cl_bits, *c.cl_bits);
    }
    if (c.flagged) {
      EXPECT_EQ(figures.sums.flagged, *c.flagged);
    }
    if (c.mean_reach) {
      EXPECT_EQ(plain::mean(static_cast<std::int64_t>(figures.sums.reach_sum), lines), *c.mean_reach);
    }
    if (c.reaching_window) {
      EXPECT_EQ(figures.sums.reaching_window, *c.reaching_window);
    }
    if (c.mean_reach_bits) {
      EXPECT_EQ(plain::mean(static_cast<std::int64_t>(figures.sums.reach_cost_sum), 256 * lines), *c.mean_reach_bits);
    }
  }
}

}  // namespace

// The coding pass and the decodability window against the worked examples, the window's
// course derived by hand, and the plain pipeline's full 64-bit cost history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coder/coder.h"
#include "coder/window.h"
#include "model/model.h"
#include "support/model_fixture.h"
#include "support/plain_pipeline.h"

namespace coder = reachback::coder;
namespace model = reachback::model;

namespace {

class CoderTest : public support::ModelFixture {
 protected:
  static coder::CodingResult code(const std::vector<std::uint8_t>& input) {
    count_and_normalise(input);
    return coder::coding_pass(input.data(), static_cast<std::uint32_t>(input.size()));
  }
};

struct SmallCase {
  const char* name;
  std::string input;
  std::vector<std::uint32_t> states;
  std::uint64_t total_cost;
  std::vector<std::uint8_t> window_lengths;
  std::uint32_t mncl, mxcl;
};

TEST_F(CoderTest, StatesCostsAndWindowsOfSmallInputs) {
  const SmallCase cases[] = {
      {"empty", "", {}, 0, {}, 0xFFFFFFFFu, 0},
      {"two bytes", "ab", {}, 0, {}, 0xFFFFFFFFu, 0},
      {"abc", "abc", {0xFFFFFFFEu}, 1, {1}, 1, 1},
      {"abcd", "abcd", {0xFFFFFFFEu, 0xFFFFFFFDu}, 2, {1, 2}, 1, 2},
      {"cbccc", "cbccc", {0xFFFFFFFEu, 0x7FFFFFFEu, 0xBFFFFFFEu}, 514, {1, 2, 3}, 1, 3},
      {"xabyabxab",
       "xabyabxab",
       {0xAAAAAAA9u, 0xAAAAAAA8u, 0xAAAAAAA7u, 0xE38E38E1u, 0xE38E38E0u, 0xE38E38DFu, 0x97B425E9u},
       710,
       {1, 2, 3, 4, 5, 6, 7},
       1,
       7},
  };
  for (const SmallCase& c : cases) {
    SCOPED_TRACE(c.name);
    const coder::CodingResult result = code({c.input.begin(), c.input.end()});
    ASSERT_EQ(result.coded_count, c.states.size());
    for (std::size_t i = 0; i < c.states.size(); ++i) {
      EXPECT_EQ(result.entropy_codes[i], c.states[i]) << "position " << i;
      EXPECT_EQ(result.window_lengths[i], c.window_lengths[i]) << "position " << i;
    }
    EXPECT_EQ(result.total_cost, c.total_cost);
    EXPECT_EQ(result.mncl, c.mncl);
    EXPECT_EQ(result.mxcl, c.mxcl);
  }
}

TEST_F(CoderTest, SummaryFiguresKeepTheCarryAndTheLow32Bits) {
  const struct {
    std::uint64_t total_cost;
    std::uint32_t bits, bytes;
  } cases[] = {
      {9998, 39, 4},
      {1ull << 32, 16777216, 2097152},
      {1ull << 39, 0x80000000u, 1u << 28},
      {1ull << 40, 0, 1u << 29},
      {(1ull << 43) + (5ull << 11), 5u << 3, 5},
  };
  for (const auto& c : cases) {
    coder::CodingResult result;
    result.total_cost = c.total_cost;
    EXPECT_EQ(result.bits(), c.bits) << c.total_cost;
    EXPECT_EQ(result.bytes(), c.bytes) << c.total_cost;
  }
}

// The window's course on one repeated byte: every symbol costs 1; only the worst cost
// of the single context changes with the input's length.
//  - Up to symbol 8192 every test passes (V = worst(0) + n - 1 < 8192): L = n.
//  - At 8193 the window holds 8192 symbols of cost 1: the test with base b (>= 1) is
//    V = worst + (8192 - b), which reaches the limit while b <= worst. So the window
//    advances worst + 1 times (base 0 .. worst), makes one test more that passes, and
//    keeps L = 8193 - (worst + 1) = WINDOW_LIMIT - worst from there on, advancing once a
//    step. A worst cost of 8192 fails every test: L collapses to 1 and stays there.
TEST_F(CoderTest, WindowOnRepeatedBytes) {
  constexpr std::uint32_t LIMIT = coder::WINDOW_LIMIT;
  {
    SCOPED_TRACE("10,000 bytes: the context is seen 9,998 times");
    const std::uint32_t worst = static_cast<std::uint32_t>(model::cost_of(model::SCALE / 9998));
    ASSERT_EQ(worst, 3435u);
    const std::uint32_t advances = worst + 1, steady_length = LIMIT - worst;
    std::vector<std::uint8_t> lengths(10000);
    coder::Window window;
    coder::window_begin(window, lengths.data());
    for (std::uint32_t n = 1; n <= LIMIT; ++n) {
      coder::window_step(window, n, n, worst);
      ASSERT_EQ(n - window.window_base, n);
    }
    EXPECT_EQ(coder::window_step(window, LIMIT + 1, LIMIT + 1, worst), advances + 1);
    EXPECT_EQ(window.window_base, advances);
    EXPECT_EQ(window.window_start, advances + 1);
    EXPECT_EQ(LIMIT + 1 - window.window_base, steady_length);
    for (std::uint32_t n = LIMIT + 2; n <= 9998; ++n) {
      ASSERT_EQ(coder::window_step(window, n, n, worst), 2u) << n;  // one advance, one pass
      ASSERT_EQ(n - window.window_base, steady_length) << n;
    }
    EXPECT_EQ(window.mncl, 1u);
    EXPECT_EQ(window.mxcl, LIMIT);
  }
  {
    SCOPED_TRACE("10,000 bytes through the coding pass");
    const coder::CodingResult result = code(std::vector<std::uint8_t>(10000, 0x61));
    EXPECT_EQ(model::worst_cost_table[model::context_index(0x61, 0x61)],
              static_cast<std::uint32_t>(model::cost_of(model::SCALE / 9998)));
    EXPECT_EQ(result.total_cost, 9998u);
    EXPECT_EQ(result.bits(), 9998u / 256);
    EXPECT_EQ(result.bytes(), 9998u / 2048);
    for (std::uint32_t i = 0; i < result.coded_count; ++i) {
      ASSERT_EQ(result.window_lengths[i], std::min(i + 1, coder::WINDOW_LENGTH_CAP)) << i;
      ASSERT_EQ(result.entropy_codes[i], coder::START_STATE - 1 - i) << i;
    }
    EXPECT_EQ(result.mncl, 1u);
    EXPECT_EQ(result.mxcl, LIMIT);
  }
  {
    SCOPED_TRACE("70,000 bytes: a total of 65,536 or more costs the whole state");
    const coder::CodingResult result = code(std::vector<std::uint8_t>(70000, 0x61));
    EXPECT_EQ(model::worst_cost_table[model::context_index(0x61, 0x61)], LIMIT);
    EXPECT_EQ(result.window_lengths[LIMIT - 1], coder::WINDOW_LENGTH_CAP);
    for (std::uint32_t i = LIMIT; i < result.coded_count; ++i) ASSERT_EQ(result.window_lengths[i], 1) << i;
    EXPECT_EQ(result.mncl, 1u);
    EXPECT_EQ(result.mxcl, LIMIT);

    std::vector<std::uint8_t> lengths(LIMIT + 2);
    coder::Window window;
    coder::window_begin(window, lengths.data());
    for (std::uint32_t n = 1; n <= LIMIT; ++n) coder::window_step(window, n, n, LIMIT);
    EXPECT_EQ(coder::window_step(window, LIMIT + 1, LIMIT + 1, LIMIT), LIMIT);  // all fail
    EXPECT_EQ(window.window_start, LIMIT + 1);
    EXPECT_EQ(coder::window_step(window, LIMIT + 2, LIMIT + 2, LIMIT), 1u);
  }
}

// The ring keeps only the low 32 bits of total_cost and wraps its symbol numbers: the
// lengths must be those of a plain loop over the full 64-bit cost history, whether the
// window moves one symbol at a time or over spans of recorded symbols (split into chains
// that each start from the code lengths alone).
TEST_F(CoderTest, WindowMatchesFullHistoryAcrossCostAndRingWrap) {
  const struct {
    const char* name;
    std::uint32_t seed;
    bool cheap;  // costs of 1, a few of 2, worst cost 1: windows of nearly 8,192 symbols
  } histories[] = {{"mixed costs, 1 % worst cost 8192", 7, false}, {"cheap symbols", 8, true}};
  for (const auto& history : histories) {
    SCOPED_TRACE(history.name);
    std::mt19937 random(history.seed);
    const std::uint32_t count = coder::RING_SIZE + 50000;
    std::vector<std::uint32_t> costs(count + 1), worst(count + 1, 0);
    for (std::uint32_t n = 1; n <= count; ++n) {
      worst[n] = history.cheap ? 1 : random() % 100 == 0 ? 8192 : 1 + random() % 64;
      costs[n] = history.cheap ? 1 + (random() % 1000 == 0 ? 1 : 0) : 1 + random() % worst[n];
    }
    std::vector<std::uint64_t> cum(count + 1, 0);
    for (std::uint32_t n = 1; n <= count; ++n) cum[n] = cum[n - 1] + costs[n];
    const plain::Window expected = plain::window(costs, worst);
    if (history.cheap) {
      ASSERT_GT(expected.window_sum / count, 8100u);
    }
    // the low 32 bits of the sum wrap about a third of the way in
    for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{(1ull << 32) - cum[count / 3]}}) {
      // spans of 0 (one symbol at a time), then of random sizes, short ones that go as one
      // window among them
      for (const std::uint32_t span_max : {0u, 9000u}) {
        SCOPED_TRACE("cost offset " + std::to_string(offset) + ", spans up to " + std::to_string(span_max));
        std::vector<std::uint8_t> lengths(count);
        std::vector<std::uint16_t> piece(coder::PIECE_SIZE);
        coder::Window window;
        coder::window_begin(window, lengths.data());
        for (std::uint32_t n = 1; n <= count;) {
          if (span_max == 0) {
            coder::window_step(window, n, static_cast<std::uint32_t>(cum[n] + offset), worst[n]);
            ++n;
            continue;
          }
          const std::uint32_t end = std::min(count + 1, n + 1 + static_cast<std::uint32_t>(random() % span_max));
          coder::StaticRings rings;
          for (std::uint32_t m = n; m < end; ++m)
            coder::record_symbol(rings, m, static_cast<std::uint32_t>(cum[m] + offset), worst[m]);
          coder::advance_span(rings, piece.data(), window, n, end);
          n = end;
        }
        for (std::uint32_t i = 0; i < count; ++i) ASSERT_EQ(lengths[i], expected.lengths[i]) << "position " << i;
        EXPECT_EQ(window.mncl, expected.mncl);
        EXPECT_EQ(window.mxcl, expected.mxcl);
        EXPECT_EQ(window.window_sum, expected.window_sum);
        EXPECT_EQ(window.window_base, expected.base) << "the window at the end";
        EXPECT_EQ(window.window_start, window.window_base + 1);
      }
    }
  }
}

}  // namespace

namespace {

// The pass codes a block of symbols before their window steps; states, costs and window
// lengths must be those of the plain one-symbol-at-a-time pipeline, across block ends
// and across the ring's wrap.
TEST_F(CoderTest, CodingPassMatchesPlainPipeline) {
  const struct {
    const char* name;
    std::size_t size;
    unsigned alphabet;
  } cases[] = {{"uniform bytes", 9000, 256}, {"small alphabet", 13001, 3},
               {"skewed text, past the ring's wrap", coder::RING_SIZE + 9000, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(static_cast<std::uint32_t>(c.size));
    std::vector<std::uint8_t> input(c.size);
    for (auto& byte : input) {
      const unsigned pick = random() % c.alphabet;
      byte = static_cast<std::uint8_t>(c.alphabet == 40 ? 'a' + pick * pick % 26 : pick);
    }
    const coder::CodingResult fast = code(input);
    const plain::Run slow = plain::run(input);
    ASSERT_EQ(fast.coded_count, slow.entropy_codes.size());
    for (std::uint32_t i = 0; i < fast.coded_count; ++i) {
      ASSERT_EQ(fast.entropy_codes[i], slow.entropy_codes[i]) << "position " << i;
      ASSERT_EQ(fast.window_lengths[i], slow.window_lengths[i]) << "position " << i;
    }
    EXPECT_EQ(fast.total_cost, slow.total_cost);
    EXPECT_EQ(fast.mncl, slow.mncl);
    EXPECT_EQ(fast.mxcl, slow.mxcl);
    EXPECT_EQ(fast.window_sum, slow.window_sum);
  }
}

}  // namespace

namespace {

// The coding pass steps through blocks of 4,096 symbols and the verification through
// blocks of 64 lines. Near the top of the 32-bit range `begin += size` wraps to 0 and the
// loop never ends; block_end must reach the end exactly, from any block boundary.
TEST(BlockBounds, ReachTheTopOfTheRangeWithoutWrapping) {
  const struct {
    std::uint32_t end, size;
  } cases[] = {{0xFFFFFFFDu, 4096}, {0xFFFFFFFFu, 4096}, {0xFFFFF000u, 4096}, {0xFFFFFFFDu, 4},
               {0xFFFFFFFFu, 4},    {10, 4},             {3, 4096},          {0, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.end) + " in blocks of " + std::to_string(c.size));
    // the last three whole blocks and the rest, as the loops meet them
    const std::uint32_t first = c.end / c.size >= 3 ? (c.end / c.size - 3) * c.size : 0;
    std::uint32_t begin = first, blocks = 0;
    while (begin < c.end) {
      const std::uint32_t stop = coder::block_end(begin, c.end, c.size);
      ASSERT_GT(stop, begin);
      ASSERT_LE(stop - begin, c.size);
      ASSERT_LT(++blocks, 10u) << "the loop does not end";
      begin = stop;
    }
    EXPECT_EQ(begin, c.end);
  }
}

}  // namespace

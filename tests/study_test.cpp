// The study through its one seam against the plain study of tests/support (every order
// and width), the run's model and coder, and figures worked by hand: on one thread and on
// many, with files studied alone and with help, and with the sizes at which work is cut
// set small enough that every cut is met.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coder/coder.h"
#include "model/model.h"
#include "study/engine/coding.h"
#include "study/engine/file_model.h"
#include "study/engine/pages.h"
#include "study/engine/sizes.h"
#include "study/engine/engine.h"
#include "support/memory_corpus.h"
#include "support/model_fixture.h"
#include "support/plain_study.h"
#include "support/shapes.h"

namespace reachback::study {
// the sums by name, where they differ
void PrintTo(const LineSums& sums, std::ostream* out) {
  *out << "{flagged " << sums.flagged << ", reach_sum " << sums.reach_sum << ", reach_cost_sum " << sums.reach_cost_sum
       << ", capped " << sums.capped << ", reaching_window " << sums.reaching_window << ", excess_sum "
       << sums.excess_sum << "}";
}
}  // namespace reachback::study

namespace coder = reachback::coder;
namespace model = reachback::model;
namespace study = reachback::study;

namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// How a study cuts its work: as the programs do, or with every file shared out in tiny
// chunks and few files in flight, its costs counted past a few lines and its blocks of
// memory grown from a few entries.
enum class Cut { Programs, Everything };

struct Setting {
  Cut cut;
  unsigned threads;
};
std::string name_of(const Setting& setting) {
  return std::string(setting.cut == Cut::Programs ? "as the programs cut" : "every file shared, tiny chunks") + ", " +
         std::to_string(setting.threads) + " threads";
}
const Setting SETTINGS[] = {{Cut::Programs, 1}, {Cut::Programs, 7}, {Cut::Everything, 1}, {Cut::Everything, 7}};

// `short_state_max` 32: the rule of the states narrower than 32 bits codes 32 bits too.
void cut(Cut how, unsigned short_state_max = study::Sizes{}.short_state_max) {
  study::sizes() = study::Sizes{};
  study::sizes().short_state_max = short_state_max;
  if (how == Cut::Programs) return;
  study::Sizes& sizes = study::sizes();
  sizes.alone_lines_max = 0;
  sizes.chunk_lines_min = 8;
  sizes.chunk_lines_max = 40;
  sizes.ahead_per_member = 1;
  sizes.ahead_max = 3;
  sizes.costs_listed_max = 20;
  sizes.least_block_bytes = 256;
}

study::Request request_of(std::vector<study::Pair> pairs, std::uint32_t cap, unsigned threads) {
  study::Request request;
  request.pairs = std::move(pairs);
  request.cap = cap;
  request.threads = threads;
  request.lengths = request.reach_histogram = request.bits_histogram = request.positions = true;
  return request;
}

// The study of `inputs` with `request`, checked for the seam's promises.
support::MemoryCorpus studied(const std::vector<std::vector<std::uint8_t>>& inputs, const study::Request& request,
                              Cut how, unsigned short_state_max = study::Sizes{}.short_state_max) {
  cut(how, short_state_max);
  support::MemoryCorpus corpus(inputs);
  EXPECT_EQ(study::run(request, corpus), study::Outcome::done);
  EXPECT_EQ(corpus.broken(), "");
  EXPECT_EQ(corpus.finished_count(), inputs.size());
  study::sizes() = study::Sizes{};
  return corpus;
}

class StudyTest : public support::ModelFixture {
 protected:
  void TearDown() override {
    study::sizes() = study::Sizes{};
    ModelFixture::TearDown();
  }
};

// ---- The study's model

// Every interval and worst cost of the study's model at order 2 is the run's; and the
// model is empty again for the next input.
TEST_F(StudyTest, ModelIsTheRuns) {
  study::FileModel own;
  for (std::uint32_t seed = 1; seed <= 5; ++seed) {
    std::mt19937 random(seed);
    const support::Shape& shape = support::SHAPES[seed % std::size(support::SHAPES)];
    SCOPED_TRACE(shape.name);
    const std::vector<std::uint8_t> input = support::shaped_input(shape, 3 + random() % 30000, random);
    count_and_normalise(input);
    study::FileModel::Contexts seen;
    const std::uint32_t coded = model::coded_count(static_cast<std::uint32_t>(input.size()));
    ASSERT_TRUE(own.begin(2));
    ASSERT_TRUE(own.build(input.data(), coded, seen, 32));
    for (std::uint32_t i = 0; i < coded; ++i) {
      const std::uint8_t next1 = input[i + 1], next2 = input[i + 2];
      const model::Interval theirs = model::symbol_interval(next2, next1, input[i]);
      const coder::StepRecord& ours = own.record_at<2>(input.data(), i);
      ASSERT_EQ(ours.low, theirs.low) << "position " << i;
      ASSERT_EQ(ours.width, theirs.width) << "position " << i;
      ASSERT_EQ(own.worst_cost_at<2>(input.data(), i), model::worst_cost_table[model::context_index(next2, next1)]) << i;
    }
    own.clear(seen);
  }
}

// ---- Memory

// Where overruns must be caught, a block ends where a page that may not be touched
// begins: the first byte past its last entry stops the process, whatever the block's
// size, after it grew too.
TEST_F(StudyTest, AnOverrunStopsAtABlocksEnd) {
#if !defined(REACHBACK_GUARD_PAGES)
  GTEST_SKIP() << "only the sanitizer and fuzz builds guard the blocks";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::size_t least_bytes : {std::size_t{64}, study::Sizes{}.least_block_bytes}) {
    SCOPED_TRACE("least block " + std::to_string(least_bytes) + " bytes");
    study::sizes().least_block_bytes = least_bytes;
    study::Pages<std::uint8_t> pages;
    ASSERT_NE(pages.at_least(100), nullptr);
    ASSERT_TRUE(pages.double_kept());
    volatile std::uint8_t* const block = pages.get();
    block[pages.capacity() - 1] = 1;
    EXPECT_DEATH(block[pages.capacity()] = 1, "");
  }
#endif
}

// ---- Reach

// Worked by hand from the states of the coder's examples.
TEST_F(StudyTest, ReachOfSmallInputs) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> input;
    std::vector<std::uint16_t> reach;
  } cases[] = {
      // line 3 steps back from c exactly onto c's low bound, which decodes as c, not b
      {"a mismatch", bytes("cbccc"), {1, 2, 1}},
      // every line reaches position 0
      {"to the start", bytes("xabyabxab"), {1, 2, 3, 4, 5, 6, 7}},
      // line 5 meets 0xFFFFFFFF at position 1, whose true symbol is 255: it decodes to
      // 255 although it lies in no interval, so the line goes on to position 0
      {"0xFFFFFFFF decoding to 255", {0x61, 0xFF, 0xFF, 0x61, 0xFF, 0xFF, 0x61, 0x61, 0x61, 0xFF, 0x61, 0xFF},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const auto& c : cases)
    for (const Setting& setting : SETTINGS) {
      SCOPED_TRACE(std::string(c.name) + ", " + name_of(setting));
      const support::MemoryCorpus corpus =
          studied({c.input}, request_of({study::Pair{}}, study::CAP_DEFAULT, setting.threads), setting.cut);
      ASSERT_EQ(corpus.file(0).positions.size(), 1u);
      EXPECT_EQ(corpus.file(0).positions[0].reach, c.reach);
    }
}

// Equal bytes: every state decodes back to the start, until the cap stops it.
TEST_F(StudyTest, TheCapStopsALine) {
  for (const std::uint32_t cap : {study::CAP_MIN, 300u, study::CAP_DEFAULT}) {
    SCOPED_TRACE(cap);
    const support::MemoryCorpus corpus =
        studied({std::vector<std::uint8_t>(1000, '=')}, request_of({study::Pair{}}, cap, 3), Cut::Everything);
    const std::vector<std::uint16_t>& reach = corpus.file(0).positions[0].reach;
    for (std::uint32_t f = 0; f < reach.size(); ++f) ASSERT_EQ(reach[f], std::min(cap, f + 1)) << "position " << f;
    EXPECT_EQ(corpus.file(0).figures[0].sums.capped, cap >= 998 ? 0u : 998 - cap + 1);
  }
}

// A line at a block's start reaching the cap, in a file studied alone, where the block and
// the cap come to a power of two or next to it: the pass's ring of records then just holds
// the cap positions behind the block, the oldest of them read by that line alone. The
// block ends with a rare symbol, so that the entry a ring too short would give the line
// there differs from the one it reaches.
TEST_F(StudyTest, TheCapLinedUpWithTheBlock) {
  const std::uint32_t block = study::ALONE_BLOCK, power = 2 * block;
  std::vector<std::uint8_t> input(3 * block + 2, '=');
  input[3 * block - 1] = 'x';  // the last position of the block whose first line reaches the cap
  for (const std::uint32_t cap : {power - 1 - block, power - block, power + 1 - block, power + 2 - block}) {
    SCOPED_TRACE("cap " + std::to_string(cap));
    const support::MemoryCorpus corpus = studied({input}, request_of({study::Pair{}}, cap, 1), Cut::Programs);
    const std::vector<std::uint16_t>& reach = corpus.file(0).positions[0].reach;
    // the lines that step through '=' alone: back to the start, or to the cap
    for (std::uint32_t f = 0; f + 3 < 3 * block; ++f) ASSERT_EQ(reach[f], std::min(cap, f + 1)) << "position " << f;
  }
}

// ---- Against the plain study

void expect_figures(const study::FileFigures& ours, const plain::Study& theirs) {
  const plain::StudyFigures& want = theirs.figures;
  EXPECT_TRUE(ours.studied()) << ours.failure;
  EXPECT_EQ(ours.bytes, want.bytes);
  EXPECT_EQ(ours.lines, want.lines);
  EXPECT_EQ(ours.cl_bits, want.cl_bits);
  EXPECT_EQ(ours.mncl, want.mncl);
  EXPECT_EQ(ours.mxcl, want.mxcl);
  EXPECT_EQ(ours.window_sum, want.window_sum);
  EXPECT_EQ(ours.sums, want.sums);
  EXPECT_EQ(ours.median_reach, want.median_reach);
  EXPECT_EQ(ours.p99_reach, want.p99_reach);
  EXPECT_EQ(ours.max_reach, want.max_reach);
  EXPECT_EQ(ours.median_reach_cost, want.median_reach_cost);
  EXPECT_EQ(ours.p10_reach_cost, want.p10_reach_cost);
  ASSERT_EQ(ours.by_length.size(), theirs.by_length.size());
  for (std::size_t k = 0; k < ours.by_length.size(); ++k) {
    const study::LengthFigures& a = ours.by_length[k];
    const plain::LengthStudy& b = theirs.by_length[k];
    SCOPED_TRACE("window length " + std::to_string(b.window_length));
    EXPECT_EQ(a.window_length, b.window_length);
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_EQ(a.flagged, b.flagged);
    EXPECT_EQ(a.reach_sum, b.reach_sum);
    EXPECT_EQ(a.reach_cost_sum, b.reach_cost_sum);
    EXPECT_EQ(a.p10, b.p10);
    EXPECT_EQ(a.median, b.median);
    EXPECT_EQ(a.p90, b.p90);
    EXPECT_EQ(a.max, b.max);
  }
  std::vector<study::HistogramEntry> reach_rows, bits_rows;
  for (const auto& [key, lines] : theirs.reach_histogram) reach_rows.push_back({key.first, key.second, lines});
  for (const auto& [key, lines] : theirs.reach_bits_histogram)
    bits_rows.push_back({key.first, static_cast<std::uint32_t>(key.second), lines});
  auto same = [](const std::vector<study::HistogramEntry>& a, const std::vector<study::HistogramEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
      if (a[k].window_length != b[k].window_length || a[k].value != b[k].value || a[k].lines != b[k].lines)
        return false;
    return true;
  };
  EXPECT_TRUE(same(ours.reach_histogram, reach_rows)) << "the reach histogram";
  EXPECT_TRUE(same(ours.bits_histogram, bits_rows)) << "the histogram of the reach in whole bits";
}

// Every pair of `pairs`, on every input and every setting, against the plain study: each
// figure, length, histogram and position.
void expect_plain_study(const std::vector<std::vector<std::uint8_t>>& inputs, const std::vector<study::Pair>& pairs,
                        std::uint32_t cap) {
  std::vector<std::vector<plain::Study>> expected(inputs.size());
  for (std::size_t k = 0; k < inputs.size(); ++k)
    for (const study::Pair& pair : pairs) expected[k].push_back(plain::study(inputs[k], pair.order, pair.state_bits, cap));
  for (const Setting& setting : SETTINGS) {
    SCOPED_TRACE(name_of(setting));
    const support::MemoryCorpus corpus = studied(inputs, request_of(pairs, cap, setting.threads), setting.cut);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      const support::MemoryCorpus::File& file = corpus.file(k);
      ASSERT_EQ(file.figures.size(), pairs.size());
      ASSERT_EQ(file.positions.size(), pairs.size());
      for (std::size_t p = 0; p < pairs.size(); ++p) {
        SCOPED_TRACE("input " + std::to_string(k) + ", order " + std::to_string(pairs[p].order) + ", " +
                     std::to_string(pairs[p].state_bits) + " bits");
        const plain::Study& want = expected[k][p];
        EXPECT_EQ(file.figures[p].pair, pairs[p]);
        expect_figures(file.figures[p], want);
        EXPECT_EQ(file.positions[p].window_lengths, want.window_lengths);
        ASSERT_EQ(file.positions[p].reach.size(), want.reach.size());
        for (std::size_t f = 0; f < want.reach.size(); ++f) {
          ASSERT_EQ(file.positions[p].reach[f], want.reach[f]) << "position " << f;
          ASSERT_EQ(file.positions[p].reach_cost[f], want.reach_cost[f]) << "position " << f;
        }
      }
    }
  }
}

// 600 bytes of which three occur once: at order 0 and 9 bits their context holds more
// positions (T = 600) than the scale has values (M = 511), and each of them is coded by
// the one value set aside for it.
std::vector<std::uint8_t> rare_symbols() {
  std::vector<std::uint8_t> input(600);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = i % 7 == 0 ? 'b' : 'a';
  input[100] = '0';
  input[300] = '1';
  input[500] = 'z';
  return input;
}

// Every symbol once, then 344 more at random: at order 0 and 9 bits, 256 distinct symbols
// in a context of T > M, which leaves M - n = 255, the fewest values a scale has to share
// out.
std::vector<std::uint8_t> every_symbol() {
  std::vector<std::uint8_t> input(600);
  std::mt19937 random(256);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i < 256 ? i : random() % 256);
  return input;
}

// Every order and a range of widths, from the narrowest the programs take to 64 bits, on
// inputs of many shapes and sizes (nothing coded, one position, long windows, mismatches
// everywhere, contexts of more positions than a narrow scale has values), against the
// plain study.
TEST_F(StudyTest, MatchesThePlainStudy) {
  std::vector<std::vector<std::uint8_t>> inputs = {{}, bytes("ab"), bytes("abcd"), bytes("cbccc"), rare_symbols(),
                                                   every_symbol()};
  for (std::uint32_t seed = 1; seed <= 7; ++seed) {
    std::mt19937 random(seed);
    const support::Shape& shape = support::SHAPES[seed % std::size(support::SHAPES)];
    inputs.push_back(support::shaped_input(shape, 1000 + random() % 3000, random));
  }
  expect_plain_study(inputs,
                     {{0, 9}, {0, 12}, {0, 32}, {0, 48}, {1, 9}, {1, 16}, {1, 33}, {2, 9}, {2, 24}, {2, 31}, {2, 32},
                      {2, 64}, {3, 9}, {3, 20}, {3, 32}, {3, 57}},
                     700);
}

// Narrower than the programs take, as a test may ask of inputs of few symbols: contexts of
// more positions than 2^W - 1 are met within tens of bytes, down to one bit, where the
// only symbol is coded by the scale's one value below its top.
TEST_F(StudyTest, NarrowerStatesOfFewSymbols) {
  std::mt19937 random(5);
  std::vector<std::uint8_t> three(300);
  for (auto& byte : three) byte = static_cast<std::uint8_t>(random() % 16 == 0 ? 'c' : "aab"[random() % 3]);
  expect_plain_study({bytes("abbaba"), three}, {{0, 2}, {0, 5}, {1, 3}, {2, 2}, {2, 8}, {3, 4}}, study::CAP_MIN);
  expect_plain_study({std::vector<std::uint8_t>(40, 'x')}, {{0, 1}, {1, 1}, {3, 1}}, study::CAP_MIN);
}

// At 32 bits the rule of the narrower states is the run's own: coded by it, a file gets
// every figure, length and reach of the run's rule, and the run's states' windows.
TEST_F(StudyTest, TheNarrowRuleAt32BitsIsTheRuns) {
  std::vector<std::vector<std::uint8_t>> inputs = {bytes("cbccc"), rare_symbols(), every_symbol()};
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 random(seed);
    inputs.push_back(support::shaped_input(support::SHAPES[seed % std::size(support::SHAPES)], 3000, random));
  }
  const std::vector<study::Pair> pairs = {{0, 32}, {2, 32}, {3, 32}};
  for (const Setting& setting : SETTINGS) {
    SCOPED_TRACE(name_of(setting));
    const study::Request request = request_of(pairs, study::CAP_DEFAULT, setting.threads);
    const support::MemoryCorpus runs = studied(inputs, request, setting.cut);
    const support::MemoryCorpus narrow = studied(inputs, request, setting.cut, 32);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      SCOPED_TRACE("input " + std::to_string(k));
      count_and_normalise(inputs[k]);
      const coder::CodingResult coded = coder::coding_pass(inputs[k].data(), static_cast<std::uint32_t>(inputs[k].size()));
      const std::vector<std::uint8_t> lengths(coded.window_lengths.get(), coded.window_lengths.get() + coded.coded_count);
      model::clear_contexts();
      for (std::size_t p = 0; p < pairs.size(); ++p) {
        const study::FileFigures& figures = narrow.file(k).figures[p];
        expect_figures(figures, plain::study(inputs[k], pairs[p].order, 32, study::CAP_DEFAULT));
        EXPECT_EQ(narrow.file(k).positions[p].reach, runs.file(k).positions[p].reach);
        EXPECT_EQ(narrow.file(k).positions[p].reach_cost, runs.file(k).positions[p].reach_cost);
        EXPECT_EQ(narrow.file(k).positions[p].window_lengths, runs.file(k).positions[p].window_lengths);
        if (pairs[p].order != 2) continue;
        EXPECT_EQ(figures.cl_bits, static_cast<std::int32_t>(coded.bits()));
        EXPECT_EQ(figures.mncl, static_cast<std::int32_t>(coded.mncl));
        EXPECT_EQ(figures.mxcl, static_cast<std::int32_t>(coded.mxcl));
        EXPECT_EQ(figures.window_sum, coded.window_sum);
        EXPECT_EQ(narrow.file(k).positions[p].window_lengths, lengths);
      }
    }
  }
}

// Many small files on many threads, with few in flight: the figures come in order, one
// call at a time, the same as on one thread, and the progress adds up to the bytes.
TEST_F(StudyTest, ManyFilesInOrder) {
  std::vector<std::vector<std::uint8_t>> inputs;
  std::uint64_t total = 0;
  std::mt19937 random(7);
  for (int k = 0; k < 300; ++k) {
    const support::Shape& shape = support::SHAPES[k % std::size(support::SHAPES)];
    inputs.push_back(support::shaped_input(shape, random() % 400, random));
    total += inputs.back().size();
  }
  study::Request request = request_of({{2, 32}, {1, 40}}, study::CAP_MIN, 1);
  const support::MemoryCorpus alone = studied(inputs, request, Cut::Programs);
  request.threads = 15;
  for (const Cut how : {Cut::Programs, Cut::Everything}) {
    const support::MemoryCorpus together = studied(inputs, request, how);
    EXPECT_EQ(together.progress_total(), total);
    for (std::size_t k = 0; k < inputs.size(); ++k)
      for (std::size_t p = 0; p < 2; ++p) {
        EXPECT_EQ(together.file(k).positions[p].reach, alone.file(k).positions[p].reach) << k;
        EXPECT_EQ(together.file(k).figures[p].sums, alone.file(k).figures[p].sums) << k;
      }
  }
}

// A large input with very many (context, symbol) pairs, on a large team: the parts count
// into the model's own counts by atomic additions instead of arrays of their own, and a
// coding block is split over many members. The figures are those of one thread and the
// run's coder.
TEST_F(StudyTest, ManyPairsOnALargeTeam) {
  std::mt19937 random(41);
  std::vector<std::uint8_t> input(3u << 20);
  for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
  study::Request request = request_of({study::Pair{}}, study::CAP_MIN, 1);
  request.lengths = request.reach_histogram = request.bits_histogram = false;
  const support::MemoryCorpus alone = studied({input}, request, Cut::Programs);
  request.threads = 16;
  const support::MemoryCorpus together = studied({input}, request, Cut::Programs);
  EXPECT_EQ(together.file(0).positions[0].reach, alone.file(0).positions[0].reach);
  EXPECT_EQ(together.file(0).positions[0].window_lengths, alone.file(0).positions[0].window_lengths);
  const study::FileFigures& figures = together.file(0).figures[0];
  EXPECT_EQ(figures.sums, alone.file(0).figures[0].sums);
  EXPECT_EQ(figures.median_reach_cost, alone.file(0).figures[0].median_reach_cost);
  count_and_normalise(input);
  const coder::CodingResult coded = coder::coding_pass(input.data(), static_cast<std::uint32_t>(input.size()));
  EXPECT_EQ(figures.cl_bits, static_cast<std::int32_t>(coded.bits()));
  EXPECT_EQ(figures.window_sum, coded.window_sum);
  EXPECT_EQ(together.file(0).positions[0].window_lengths,
            std::vector<std::uint8_t>(coded.window_lengths.get(), coded.window_lengths.get() + coded.coded_count));
}

// ---- Figures

// cbccc by hand: lengths 1, 2, 3; reach 1, 2, 1; costs 1, 257 and 256 at positions 0 to 2.
TEST_F(StudyTest, FiguresOfASmallRun) {
  const study::FileFigures figures =
      studied({bytes("cbccc")}, request_of({study::Pair{}}, study::CAP_DEFAULT, 1), Cut::Programs).file(0).figures[0];
  EXPECT_EQ(figures.lines, 3u);
  EXPECT_EQ(figures.cl_bits, 2);
  EXPECT_EQ(figures.mncl, 1);
  EXPECT_EQ(figures.mxcl, 3);
  EXPECT_EQ(figures.window_sum, 6u);
  EXPECT_EQ(figures.sums.flagged, 1u);          // line 3 reaches 1 of the 2 its listing checks
  EXPECT_EQ(figures.sums.reaching_window, 2u);  // r >= L on lines 1 and 2
  EXPECT_EQ(figures.sums.reach_sum, 4u);
  EXPECT_EQ(figures.sums.reach_cost_sum, 1u + (257 + 1) + 256);  // position 1 reaches back to 0
  EXPECT_EQ(figures.median_reach_cost, 256u);               // of 1, 256, 258
  EXPECT_EQ(figures.p10_reach_cost, 1u);
  EXPECT_EQ(figures.sums.excess_sum, 1);  // (1 - 0) + (2 - 1) + (1 - 2)
  EXPECT_EQ(figures.median_reach, 1u);
  EXPECT_EQ(figures.p99_reach, 2u);
  EXPECT_EQ(figures.max_reach, 2u);
  EXPECT_EQ(figures.sums.capped, 0u);
  ASSERT_EQ(figures.by_length.size(), 3u);
  EXPECT_EQ(figures.by_length[2].window_length, 3u);
  EXPECT_EQ(figures.by_length[2].lines, 1u);
  EXPECT_EQ(figures.by_length[2].flagged, 1u);
  EXPECT_EQ(figures.by_length[2].median, 1u);

  const study::FileFigures empty =
      studied({bytes("ab")}, request_of({study::Pair{}}, study::CAP_DEFAULT, 1), Cut::Programs).file(0).figures[0];
  EXPECT_EQ(empty.mncl, -1);
  EXPECT_EQ(empty.lines, 0u);
  EXPECT_TRUE(empty.studied());
}

}  // namespace

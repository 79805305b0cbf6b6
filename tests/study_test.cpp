// The study's true reach and figures against reaches and figures worked by hand and the
// plain pipeline's reach, on one thread and on several.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coder/coder.h"
#include "model/model.h"
#include "study/study.h"
#include "support/model_fixture.h"
#include "support/plain_pipeline.h"
#include "support/shapes.h"

namespace coder = reachback::coder;
namespace model = reachback::model;
namespace study = reachback::study;

namespace {

struct Studied {
  coder::CodingResult coded;
  std::vector<std::uint16_t> reach;
};

class StudyTest : public support::ModelFixture {
 protected:
  static Studied study_of(const std::vector<std::uint8_t>& input, std::uint32_t cap, unsigned threads) {
    count_and_normalise(input);
    Studied out;
    out.coded = coder::coding_pass(input.data(), static_cast<std::uint32_t>(input.size()));
    out.reach.assign(out.coded.coded_count, 0);
    study::true_reach(input.data(), out.coded.entropy_codes.get(), out.coded.coded_count, cap, threads,
                      out.reach.data());
    return out;
  }
  static std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
};

// Worked by hand from the states of the coder's examples.
TEST_F(StudyTest, ReachOfSmallInputs) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> input;
    std::uint32_t cap;
    std::vector<std::uint16_t> reach;
  } cases[] = {
      // line 3 steps back from c exactly onto c's low bound, which decodes as c, not b
      {"a mismatch", bytes("cbccc"), 8192, {1, 2, 1}},
      // every line reaches position 0
      {"to the start", bytes("xabyabxab"), 8192, {1, 2, 3, 4, 5, 6, 7}},
      // line 5 meets 0xFFFFFFFF at position 1, whose true symbol is 255: it decodes to
      // 255 although it lies in no interval, so the line goes on to position 0
      {"0xFFFFFFFF decoding to 255", {0x61, 0xFF, 0xFF, 0x61, 0xFF, 0xFF, 0x61, 0x61, 0x61, 0xFF, 0x61, 0xFF}, 8192,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Studied studied = study_of(c.input, c.cap, 1);
    EXPECT_EQ(studied.reach, c.reach);
  }
}

// Equal bytes: every state decodes back to the start, until the cap stops it.
TEST_F(StudyTest, TheCapStopsALine) {
  for (const std::uint32_t cap : {study::CAP_MIN, 300u, study::CAP_DEFAULT}) {
    SCOPED_TRACE(cap);
    const Studied studied = study_of(std::vector<std::uint8_t>(1000, '='), cap, 3);
    for (std::uint32_t f = 0; f < studied.coded.coded_count; ++f)
      ASSERT_EQ(studied.reach[f], std::min(cap, f + 1)) << "position " << f;
  }
}

// The threaded, interleaved, lazily filled reach against the plain loop, on inputs of
// many shapes and with one thread and several.
TEST_F(StudyTest, MatchesThePlainLoopOnOneThreadAndMany) {
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    std::mt19937 random(seed);
    const support::Shape& shape = support::SHAPES[seed % std::size(support::SHAPES)];
    SCOPED_TRACE(std::string(shape.name) + ", seed " + std::to_string(seed));
    // dozens of chunks on 7 threads
    const std::vector<std::uint8_t> input = support::shaped_input(shape, 12000 + random() % 8000, random);
    const std::uint32_t cap = seed % 2 ? study::CAP_DEFAULT : 1000;
    const Studied one = study_of(input, cap, 1);
    const plain::Model plain_model(input);
    const std::vector<std::uint32_t> codes(one.coded.entropy_codes.get(),
                                           one.coded.entropy_codes.get() + one.coded.coded_count);
    const std::vector<std::uint16_t> expected = plain::reach(plain_model, input, codes, cap);
    ASSERT_EQ(one.reach, expected);
    ASSERT_EQ(study_of(input, cap, 7).reach, expected);
  }
}

// ---- Figures

TEST_F(StudyTest, FiguresOfASmallRun) {
  const Studied studied = study_of(bytes("cbccc"), study::CAP_DEFAULT, 1);
  const coder::CodingResult& coded = studied.coded;
  const study::Figures figures = study::summarise(5, coded, studied.reach.data(), study::CAP_DEFAULT);
  // lengths 1, 2, 3 and reach 1, 2, 1
  EXPECT_EQ(figures.lines, 3u);
  EXPECT_EQ(figures.cl_bits, 2);
  EXPECT_EQ(figures.mncl, 1);
  EXPECT_EQ(figures.mxcl, 3);
  EXPECT_EQ(figures.window_sum, 6u);
  EXPECT_EQ(figures.flagged, 1u);          // line 3 reaches 1 of the 2 its listing checks
  EXPECT_EQ(figures.reaching_window, 2u);  // r >= L on lines 1 and 2
  EXPECT_EQ(figures.reach_sum, 4u);
  EXPECT_EQ(figures.excess_sum, 1);  // (1 - 0) + (2 - 1) + (1 - 2)
  EXPECT_EQ(figures.median_reach, 1u);
  EXPECT_EQ(figures.p99_reach, 2u);
  EXPECT_EQ(figures.max_reach, 2u);
  EXPECT_EQ(figures.capped, 0u);
  EXPECT_EQ(figures.by_length[3].lines, 1u);
  EXPECT_EQ(figures.by_length[3].median, 1u);

  const study::Figures empty = study::summarise(2, coder::CodingResult{}, nullptr, study::CAP_DEFAULT);
  EXPECT_EQ(empty.mncl, -1);
  EXPECT_EQ(empty.lines, 0u);
}

TEST(StudyFigures, MeansRoundExactHalvesUp) {
  const struct {
    std::int64_t numerator;
    std::uint64_t denominator;
    const char* text;
  } cases[] = {{7, 2, "3.500"},     {1, 3, "0.333"},  {2, 3, "0.667"},    {1, 2000, "0.001"},
               {-1, 2000, "0.000"}, {-3, 2000, "-0.001"}, {-1, 3, "-0.333"}, {0, 5, "0.000"},
               {5, 0, ""},          {8488145, 768768, "11.041"}};
  for (const auto& c : cases)
    EXPECT_EQ(study::mean_text(c.numerator, c.denominator), c.text) << c.numerator << " / " << c.denominator;
}

}  // namespace

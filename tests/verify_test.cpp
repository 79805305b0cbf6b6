#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coder/coder.h"
#include "model/model.h"
#include "support/model_fixture.h"
#include "support/plain_pipeline.h"
#include "support/string_sink.h"
#include "verify/verify.h"

namespace coder = reachback::coder;
namespace model = reachback::model;
namespace verify = reachback::verify;

namespace {

struct Outputs {
  std::string dmp, unp, listing;
};

class VerifyTest : public support::ModelFixture {
 protected:
  static Outputs run(const std::vector<std::uint8_t>& input) {
    count_and_normalise(input);
    const auto size = static_cast<std::uint32_t>(input.size());
    const coder::CodingResult coded = coder::coding_pass(input.data(), size);
    support::StringSink dmp, unp, listing;
    verify::dump_entropy_codes(coded.entropy_codes.get(), coded.coded_count, dmp);
    verify::verify_decoding(input.data(), coded.entropy_codes.get(), coded.window_lengths.get(),
                            coded.coded_count, unp, listing);
    return {dmp.text, unp.text, listing.text};
  }
  static Outputs run(const std::string& input) { return run(std::vector<std::uint8_t>(input.begin(), input.end())); }
};

// ---- Step back

TEST_F(VerifyTest, ReverseStep) {
  const struct {
    const char* name;
    std::uint32_t value, low, width, next;
  } cases[] = {
      // cbccc, third line: divides exactly, and the + 1 still lands on c's low bound
      {"exact division", 0xBFFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0x7FFFFFFFu},
      {"only symbol steps up by one", 0xFFFFFFFDu, 0, 0xFFFFFFFFu, 0xFFFFFFFEu},
      {"bottom of interval", 0x7FFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 1},
      {"top of interval: quotient 2^32 - 2, no wrap", 0xFFFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu},
      {"below the interval: high bits dropped", 5, 6, 0x80000000u, 0xFFFFFFFFu},
      {"above the interval: a quotient of 2^32 keeps 0", 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 1},
      {"width 1", 9, 9, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify::reverse_step(c.value, c.low, c.width), c.next) << c.name;
    EXPECT_EQ(plain::reverse_step(c.value, c.low, c.width), c.next) << c.name;
  }
  std::mt19937 random(11);
  for (int k = 0; k < 200000; ++k) {
    const std::uint32_t width = 1 + static_cast<std::uint32_t>(random() % 0xFFFFFFFFu);
    const std::uint32_t low = static_cast<std::uint32_t>(random());
    const std::uint32_t value = k % 2 ? low + static_cast<std::uint32_t>(random() % width)
                                      : static_cast<std::uint32_t>(random());
    ASSERT_EQ(verify::reverse_step(value, low, width), plain::reverse_step(value, low, width))
        << value << " " << low << " " << width;
  }
}

// The step by reciprocal, against the plain division, for values inside the interval:
// random ones, and the edges where the estimate is one short and must be corrected.
TEST_F(VerifyTest, ReverseStepByReciprocalIsExact) {
  std::mt19937_64 random(13);
  auto check = [](std::uint32_t value, std::uint32_t low, std::uint32_t width) {
    ASSERT_EQ(verify::reverse_step_inside(value, low, width, verify::step_reciprocal(width)),
              plain::reverse_step(value, low, width))
        << "value " << value << " low " << low << " width " << width;
  };
  for (std::uint32_t width : {1u, 2u, 3u, 7u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xAAAAAAAAu,
                              0xFFFFFFFEu, 0xFFFFFFFFu}) {
    for (std::uint32_t offset : {0u, 1u, width / 2, width - 2, width - 1}) {
      if (offset < width) check(5 + offset, 5, width);
    }
  }
  for (int k = 0; k < 2000000; ++k) {
    // widths of every size: a random bit length, then random bits
    const unsigned bits = 1 + static_cast<unsigned>(random() % 32);
    const auto width = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, random() >> (64 - bits)));
    const auto low = static_cast<std::uint32_t>(random() % (std::uint64_t{0xFFFFFFFFu} - width + 1));
    check(low + static_cast<std::uint32_t>(random() % width), low, width);
  }
}

// ---- Listing figure

std::string figure(std::uint32_t sum) {
  char text[verify::FIGURE_MAX];
  return {text, verify::format_figure(text, sum)};
}

TEST_F(VerifyTest, FigureRoundsExactHalvesUp) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "0.000"},       {1, "0.004"},        {16, "0.063"},  {80, "0.313"},
      {48, "0.188"},      {254, "0.992"},      {256, "1.000"}, {257, "1.004"},
      {513, "2.004"},     {8191, "31.996"},    {2560000, "10000.000"},
      {0xFFFFFFFFu, "16777215.996"}};
  for (const auto& [sum, text] : cases) EXPECT_EQ(figure(sum), text) << sum;
}

TEST_F(VerifyTest, FigureMatchesTheCLibraryOffTheHalves) {
  std::mt19937 random(5);
  for (std::uint32_t k = 0; k < (1u << 18); ++k) {
    const std::uint32_t sum = k < (1u << 17) ? k : static_cast<std::uint32_t>(random());
    ASSERT_EQ(figure(sum), plain::figure(sum)) << sum;
  }
}

// ---- Listing lines

TEST_F(VerifyTest, SmallFixtures) {
  const struct {
    const char* input;
    const char* unp;
    const char* listing;
  } cases[] = {
      {"", "", ""},
      {"ab", "", ""},
      {"abc", "a", "01 {} 0.000\n"},
      {"abcd", "ab", "01 {} 0.000\n02 {b} 0.004\n"},
      {"cbccc", "cbc", "01 {} 0.000\n02 {b} 1.004\n03 {cc} 2.004 !!!\n"},
  };
  for (const auto& c : cases) {
    const Outputs out = run(std::string(c.input));
    EXPECT_EQ(out.unp, c.unp) << c.input;
    EXPECT_EQ(out.listing, c.listing) << c.input;
  }
  EXPECT_EQ(run(std::string("cbccc")).dmp,
            std::string("\xFE\xFF\xFF\xFF\xFE\xFF\xFF\x7F\xFE\xFF\xFF\xBF", 12));
}

TEST_F(VerifyTest, EqualBytesFillTheWindowUpToTheCap) {
  const Outputs out = run(std::string(300, 'e'));
  std::string expected;
  for (std::uint32_t f = 0; f < 298; ++f) {
    const std::uint32_t length = std::min(f + 1, 255u);
    char head[8];
    std::snprintf(head, sizeof head, "%02u {", length);
    expected += head + std::string(length - 1, 'e') + "} " + figure(length - 1) + "\n";
  }
  EXPECT_EQ(out.listing, expected);
  EXPECT_NE(out.listing.find("\n255 {" + std::string(254, 'e') + "} 0.992\n"), std::string::npos);
}

// Each line starts by decoding its own byte: bytes below 32 show as '.', the rest raw.
TEST_F(VerifyTest, DecodedBytesShowRawOrAsFullStop) {
  std::vector<std::uint8_t> input;
  for (unsigned byte = 0; byte < 256; ++byte) input.push_back(static_cast<std::uint8_t>(byte));
  input.insert(input.end(), {0, 0});
  const Outputs out = run(input);
  std::size_t line_start = 0;
  for (unsigned f = 0; f < 256; ++f) {
    const std::size_t brace = out.listing.find('{', line_start);
    ASSERT_NE(brace, std::string::npos);
    const char shown = f < 32 ? '.' : static_cast<char>(f);
    if (f != 0) {
      EXPECT_EQ(out.listing[brace + 1], shown) << "position " << f;
    }
    line_start = out.listing.find('\n', brace) + 1;
  }
}

// The whole fast path against the plain one, on inputs of many shapes.
TEST_F(VerifyTest, MatchesPlainPipelineOnRandomInputs) {
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    std::mt19937 random(seed);
    const char* shapes[] = {"uniform bytes", "two symbols, skewed", "small alphabet", "CR LF text"};
    const char* shape = shapes[seed % 4];
    SCOPED_TRACE(std::string(shape) + ", seed " + std::to_string(seed));
    std::vector<std::uint8_t> input(random() % 20000);
    for (std::size_t i = 0; i < input.size(); ++i) {
      switch (seed % 4) {
        case 0: input[i] = static_cast<std::uint8_t>(random()); break;
        case 1: input[i] = random() % 300 == 0 ? 'b' : 'a'; break;
        case 2: input[i] = static_cast<std::uint8_t>(random() % 5 * 63); break;
        default: input[i] = i % 40 == 38 ? '\r' : i % 40 == 39 ? '\n' : static_cast<std::uint8_t>('a' + random() % 26);
      }
    }
    const Outputs fast = run(input);
    const plain::Run slow = plain::run(input);
    ASSERT_EQ(fast.dmp, slow.dmp);
    ASSERT_EQ(fast.unp, slow.unp);
    const std::size_t coded = input.size() > 2 ? input.size() - 2 : 0;
    ASSERT_EQ(fast.unp, std::string(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(coded)));
    ASSERT_EQ(fast.listing, slow.listing);
  }
}

// Each line's sum is taken as a difference of running sums, which wrap at 2^32 long
// before the end of a large, costly input: the listing must not change there.
TEST_F(VerifyTest, LineSumsPastTwoToThe32CostUnits) {
  std::mt19937 random(29);
  std::vector<std::uint8_t> input(3500000);  // about 1,300 cost units a symbol
  for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
  const Outputs fast = run(input);
  const plain::Run slow = plain::run(input);
  ASSERT_GT(slow.total_cost, 1ull << 32);
  ASSERT_EQ(fast.listing, slow.listing);
  ASSERT_EQ(fast.unp, slow.unp);
}

}  // namespace

// The dump, "unp" and the listing of the fast verification against the worked examples,
// the C library's "%.3f" and the plain pipeline, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coder/coder.h"
#include "model/model.h"
#include "support/model_fixture.h"
#include "support/plain_pipeline.h"
#include "support/shapes.h"
#include "support/string_sink.h"
#include "verify/verify.h"

namespace coder = reachback::coder;
namespace model = reachback::model;
namespace verify = reachback::verify;

namespace {

// Aggregate initialisation in run() relies on this field order.
struct Outputs {
  std::string dmp, unp, listing;
};

class VerifyTest : public support::ModelFixture {
 protected:
  // Sends one input through the whole fast path. The symbols are counted before the coding pass,
  // and that pass supplies the entropy codes, window lengths and coded count that both verify
  // calls read. The coding result stays in a local because those calls receive raw pointers into
  // it.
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

// ---- Listing figure

std::string figure(std::uint32_t sum) {
  char text[reachback::listing::FIGURE_MAX];
  // Builds the string from pointer and returned length, so the text needs no terminating null.
  return {text, verify::format_figure(text, sum)};
}

// Sums are in 1/256 units, so a figure falls on an exact half of its third decimal when the sum is
// 16 modulo 32. For example, 16/256 is 0.0625 and must give 0.063, and 80/256 is 0.3125 and must
// give 0.313, where rounding halves to even would give 0.062 and 0.312.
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
    // The first 131072 sums are consecutive, covering each fraction of 256 under whole parts 0 to
    // 511; the rest are drawn from the full 32-bit range.
    const std::uint32_t sum = k < (1u << 17) ? k : static_cast<std::uint32_t>(random());
    ASSERT_EQ(figure(sum), plain::figure(sum)) << sum;
  }
}

// ---- Listing lines

TEST_F(VerifyTest, SmallFixtures) {
  // The last two bytes of an input get no line, so inputs of up to two bytes give empty output.
  // The leading number is the window length, and the braces hold one byte fewer.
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
  // Three coded symbols at four bytes each make the twelve bytes.
  EXPECT_EQ(run(std::string("cbccc")).dmp,
            std::string("\xFE\xFF\xFF\xFF\xFE\xFF\xFF\x7F\xFE\xFF\xFF\xBF", 12));
}

TEST_F(VerifyTest, EqualBytesFillTheWindowUpToTheCap) {
  const Outputs out = run(std::string(300, 'e'));
  std::string expected;
  for (std::uint32_t f = 0; f < 298; ++f) {
    // Length 255 is first reached at f = 254, and later lines stay there.
    const std::uint32_t length = std::min(f + 1, 255u);
    char head[8];
    std::snprintf(head, sizeof head, "%02u {", length);
    expected += head + std::string(length - 1, 'e') + "} " + figure(length - 1) + "\n";
  }
  EXPECT_EQ(out.listing, expected);
  // Spells out the capped line with a literal figure, 254/256, so this check does not depend on
  // the helper.
  EXPECT_NE(out.listing.find("\n255 {" + std::string(254, 'e') + "} 0.992\n"), std::string::npos);
}

// Each line starts by decoding its own byte: bytes below 32 show as '.', the rest raw.
TEST_F(VerifyTest, DecodedBytesShowRawOrAsFullStop) {
  std::vector<std::uint8_t> input;
  for (unsigned byte = 0; byte < 256; ++byte) input.push_back(static_cast<std::uint8_t>(byte));
  // Two extra bytes give all 256 values a line of their own.
  input.insert(input.end(), {0, 0});
  const Outputs out = run(input);
  std::size_t line_start = 0;
  for (unsigned f = 0; f < 256; ++f) {
    // Only the length precedes the opening brace, so the search finds it even on the line whose
    // own byte is '{'.
    const std::size_t brace = out.listing.find('{', line_start);
    ASSERT_NE(brace, std::string::npos);
    const char shown = f < 32 ? '.' : static_cast<char>(f);
    // The first line has empty braces, leaving no byte to compare.
    if (f != 0) {
      EXPECT_EQ(out.listing[brace + 1], shown) << "position " << f;
    }
    // Byte 10 is shown as '.', so the next newline really ends the line.
    line_start = out.listing.find('\n', brace) + 1;
  }
}

// The whole fast path against the plain one, on inputs of many shapes.
TEST_F(VerifyTest, MatchesPlainPipelineOnRandomInputs) {
  for (std::uint32_t seed = 1; seed <= 25; ++seed) {
    std::mt19937 random(seed);
    const support::Shape& shape = support::SHAPES[seed % std::size(support::SHAPES)];
    SCOPED_TRACE(std::string(shape.name) + ", seed " + std::to_string(seed));
    const std::vector<std::uint8_t> input = support::shaped_input(shape, random() % 20000, random);
    const Outputs fast = run(input);
    const plain::Run slow = plain::run(input);
    ASSERT_EQ(fast.dmp, slow.dmp);
    ASSERT_EQ(fast.unp, slow.unp);
    // The guard keeps the unsigned subtraction from wrapping on inputs shorter than two bytes.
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
  // Proves the input really crosses the wrap: 3,500,000 symbols at about 1,300 units come to some
  // 4.55 billion, above 4,294,967,296. Unsigned differences survive it, as from 4294967290 to 10
  // is still 16.
  ASSERT_GT(slow.total_cost, 1ull << 32);
  ASSERT_EQ(fast.listing, slow.listing);
  ASSERT_EQ(fast.unp, slow.unp);
}

}  // namespace

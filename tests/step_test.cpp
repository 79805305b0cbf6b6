// The state step's inverse and its fast forms (coder/step.h) against the plain 64-bit
// division and a plain 128-bit product.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "coder/step.h"
#include "support/plain_pipeline.h"

namespace coder = reachback::coder;

namespace {

TEST(StepTest, ReverseStep) {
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
    EXPECT_EQ(coder::reverse_step(c.value, c.low, c.width), c.next) << c.name;
    EXPECT_EQ(plain::reverse_step(c.value, c.low, c.width), c.next) << c.name;
  }
  std::mt19937 random(11);
  for (int k = 0; k < 200000; ++k) {
    const std::uint32_t width = 1 + static_cast<std::uint32_t>(random() % 0xFFFFFFFFu);
    const std::uint32_t low = static_cast<std::uint32_t>(random());
    const std::uint32_t value = k % 2 ? low + static_cast<std::uint32_t>(random() % width)
                                      : static_cast<std::uint32_t>(random());
    ASSERT_EQ(coder::reverse_step(value, low, width), plain::reverse_step(value, low, width))
        << value << " " << low << " " << width;
  }
}

// The step by reciprocal, against the plain division, for values inside the interval:
// random ones, and the edges where the estimate is one short and must be corrected; and
// for values outside it, where the reach's lock step takes it too and it must still be
// reverse_step's value.
TEST(StepTest, ReverseStepByReciprocalIsExact) {
  std::mt19937_64 random(13);
  auto check = [](std::uint32_t value, std::uint32_t low, std::uint32_t width) {
    ASSERT_EQ(coder::reverse_step_inside(value, low, width, coder::step_reciprocal(width)),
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
    check(k % 4 != 0 ? low + static_cast<std::uint32_t>(random() % width) : static_cast<std::uint32_t>(random()), low,
          width);
  }
}

// The product that builds without 128-bit integers, against the one with them.
TEST(StepTest, MultiplyHighWithoutWideIntegers) {
  __extension__ using uint128 = unsigned __int128;
  std::mt19937_64 random(17);
  const std::uint64_t edges[] = {0, 1, 0xFFFFFFFFu, 0x100000000u, UINT64_MAX - 1, UINT64_MAX};
  for (std::uint64_t a : edges)
    for (std::uint64_t b : edges)
      ASSERT_EQ(coder::multiply_high_portable(a, b), static_cast<std::uint64_t>((static_cast<uint128>(a) * b) >> 64))
          << a << " * " << b;
  for (int k = 0; k < 1000000; ++k) {
    const std::uint64_t a = random(), b = random() >> (random() % 64);
    ASSERT_EQ(coder::multiply_high_portable(a, b), static_cast<std::uint64_t>((static_cast<uint128>(a) * b) >> 64))
        << a << " * " << b;
  }
}

}  // namespace

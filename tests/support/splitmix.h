// splitmix64: a fixed generator for made-up inputs, so that they are the same bytes on
// every machine and no library's distribution can change them.
#pragma once

#include <cstdint>

namespace support {

struct SplitMix64 {
  std::uint64_t state;  // the seed, then the running state
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // uniform in [0, bound), bound >= 1 (the tiny modulo bias is fixed, hence harmless)
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
  // uniform in [0, 1): the top 53 bits over 2^53
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

}  // namespace support

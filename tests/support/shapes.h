// The shapes of random input that the fast paths are tested on: each stresses another
// part of them (wide rows, long windows, ties and empty cells, line ends, runs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace support {

struct Shape {
  const char* name;
  std::uint8_t (*byte)(std::size_t position, std::mt19937& random);
};

inline constexpr Shape SHAPES[] = {
    // every context seen rarely: short windows, many mismatches
    {"uniform bytes", [](std::size_t, std::mt19937& random) { return static_cast<std::uint8_t>(random()); }},
    // cheap symbols and rare costly ones: long windows that reach the cap
    {"two symbols, skewed",
     [](std::size_t, std::mt19937& random) { return static_cast<std::uint8_t>(random() % 300 == 0 ? 'b' : 'a'); }},
    // few symbols far apart in each row: runs of empty cells and ties at their bounds
    {"small alphabet", [](std::size_t, std::mt19937& random) { return static_cast<std::uint8_t>(random() % 5 * 63); }},
    // text with CR LF line ends: bytes below 32 shown as full stops
    {"CR LF text",
     [](std::size_t i, std::mt19937& random) {
       return static_cast<std::uint8_t>(i % 40 == 38 ? '\r' : i % 40 == 39 ? '\n' : 'a' + random() % 26);
     }},
    // long runs of one byte: states that decode back to the start
    {"long runs", [](std::size_t i, std::mt19937&) { return static_cast<std::uint8_t>('a' + i / 1200 % 3); }},
};

inline std::vector<std::uint8_t> shaped_input(const Shape& shape, std::size_t size, std::mt19937& random) {
  std::vector<std::uint8_t> input(size);
  for (std::size_t i = 0; i < size; ++i) input[i] = shape.byte(i, random);
  return input;
}

}  // namespace support

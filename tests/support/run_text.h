// What a complete run prints and writes, built from its parts, for the end-to-end tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace e2e {

// The whole standard output of a run on `input_size` bytes: the progress lines, the
// summary line, the prompt (no line end), the listing and the closing line.
inline std::string expected_stdout(std::size_t input_size, const std::string& summary,
                                   const std::string& listing) {
  return " - Reading input file (" + std::to_string(input_size) + " bytes)\n" +
         " - Computing freqs\n - Intermediate entropy coding\n" + summary +
         "\nPress any key - DEBUG: dump of entropy codes\n - DEBUG: decoding verification\n" +
         listing + " - Done\n";
}

// Bytes that code to a listing of many megabytes, more than any pipe holds.
inline std::string long_input(std::size_t size) {
  std::string bytes(size, ' ');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>('a' + (state >> 16) % 7);
  }
  return bytes;
}

// "dmp" bytes: unsigned 32-bit little-endian words.
inline std::string words(std::initializer_list<std::uint32_t> states) {
  std::string bytes;
  for (std::uint32_t state : states)
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>((state >> (8 * k)) & 0xFF));
  return bytes;
}

// The run on "abcd", the smallest input whose listing decodes a symbol.
const std::string ABCD_STDOUT =
    expected_stdout(4, "CL = 0 bits = 0 bytes; mncl=1, mxcl=2", "01 {} 0.000\n02 {b} 0.004\n");
const std::string ABCD_DMP = words({0xFFFFFFFEu, 0xFFFFFFFDu});

}  // namespace e2e

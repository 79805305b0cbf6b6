// The verification listing's format, as its writer (verify.cpp) and its reader
// (reachback-report, which parses text and links nothing of the coder) both take it.
//
// A line is "%02i {" symbols "} %.3f%s\n", for example "03 {cc} 2.004 !!!\n":
//  - the window length L of its position, capped at LENGTH_MAX (so 255 stands for 255 or
//    more), with at least two digits;
//  - L - 1 symbols decoded backwards from the position's state, raw bytes, a byte below
//    32 shown as '.';
//  - the figure: the code length in bits of the line's true symbols, three decimals;
//  - " !!!" when a decoded symbol differs from the input.
// There is one line per coded position: an input of n > 2 bytes has n - 2 of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reachback::listing {

inline constexpr unsigned LENGTH_MAX = 255;                // the longest window length a line shows
inline constexpr unsigned LINE_SYMBOLS_MAX = LENGTH_MAX - 1;  // the most symbols a line decodes
inline constexpr std::size_t FIGURE_MAX = 12;               // "16777215.996": 2^32 - 1 cost units
// The longest line: "255 {" + LINE_SYMBOLS_MAX symbols + "} " + figure + " !!!" + line end.
inline constexpr std::size_t LINE_BYTES_MAX = 5 + LINE_SYMBOLS_MAX + 2 + FIGURE_MAX + 4 + 1;

// The lines of the listing of an input of `input_size` bytes: one per coded position.
inline constexpr std::uint64_t line_count(std::uint64_t input_size) { return input_size > 2 ? input_size - 2 : 0; }

}  // namespace reachback::listing

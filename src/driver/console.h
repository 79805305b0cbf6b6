// Run driver, console lines: the run's standard output outside the verification listing,
// written once here, for the driver that prints them and the report that reads them back
// (the listing's own lines are verify/listing.h's).
//
// Read me first:
//  - In the order the run prints them, each but the prompt followed by a line end:
//      " - Reading input file (N bytes)"    N the input's size, "%i" of 32 bits
//      " - Computing freqs"
//      " - Intermediate entropy coding"
//      "CL = B bits = Y bytes; mncl=M, mxcl=X"   each "%i" of 32 bits
//      "Press any key"                       no line end: the next line follows it
//      " - DEBUG: dump of entropy codes"
//      " - DEBUG: decoding verification"
//      the listing, one line per coded position
//      " - Done"
//  - The texts below are without their line ends.
#pragma once

#include <string_view>

namespace reachback::console {

inline constexpr char LINE_END = '\n';

// " - Reading input file (" N " bytes)"
inline constexpr std::string_view READING_BEFORE_SIZE = " - Reading input file (";
inline constexpr std::string_view READING_AFTER_SIZE = " bytes)";
inline constexpr std::string_view COUNTING = " - Computing freqs";
inline constexpr std::string_view CODING = " - Intermediate entropy coding";
// "CL = " B " bits = " Y " bytes; mncl=" M ", mxcl=" X
inline constexpr std::string_view SUMMARY_BITS = "CL = ";
inline constexpr std::string_view SUMMARY_BYTES = " bits = ";
inline constexpr std::string_view SUMMARY_MNCL = " bytes; mncl=";
inline constexpr std::string_view SUMMARY_MXCL = ", mxcl=";
inline constexpr std::string_view PROMPT = "Press any key";
inline constexpr std::string_view DUMPING = " - DEBUG: dump of entropy codes";
inline constexpr std::string_view VERIFYING = " - DEBUG: decoding verification";
inline constexpr std::string_view DONE = " - Done";

}  // namespace reachback::console

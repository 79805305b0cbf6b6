// The reachback-study program's own pieces, shared by its files: its name, its exit
// statuses, and the one way it reports a failure or writes to standard output.
#pragma once

#include <string>

namespace reachback::study::program {

inline constexpr const char* PROGRAM = "reachback-study";
inline constexpr const char* STANDARD_OUTPUT = "standard output";

inline constexpr int EXIT_INPUT = 1;   // a file could not be studied (the others still are)
inline constexpr int EXIT_OUTPUT = 2;  // a table or the picture cannot be written
inline constexpr int EXIT_USAGE = 3;   // wrong arguments
inline constexpr int EXIT_MEMORY = 3;  // memory ran out for a file, or for the study

// "reachback-study: REASON (see --help)" and EXIT_USAGE.
[[noreturn]] void usage_error(const std::string& reason);
// "reachback-study: WHAT: REASON" and `status`, the pending outputs removed first.
[[noreturn]] void fail(int status, const std::string& what, const std::string& reason);
// An output that would land on `other`.
[[noreturn]] void refuse(const std::string& what, const std::string& other);

// Standard output, written out at once, or a failure with EXIT_OUTPUT.
void write_stdout(const std::string& text);
void close_stdout();

}  // namespace reachback::study::program

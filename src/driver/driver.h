// Run driver: the one fixed sequence of the run, the input load and every console line
// outside the verification listing. The model, the coder and the verification touch no
// file and no console: the driver hands them the input and their sinks, through the file
// layer (files/files.h), and owns the process's exit status.
//
// Read me first:
//  - The run takes no arguments and no settings: it reads "book1" and writes "dmp" and
//    "unp" in the current folder, and everything it reports goes to standard output.
//  - Its one interaction is the pause after the summary line: one buffered byte of
//    standard input, which may just as well be the end of input.
//  - A normal run writes nothing to stderr. A failure writes one line there, naming the
//    file (or standard output) and the reason, and ends the run with one of the statuses
//    below; nothing is printed after it.
#pragma once

namespace reachback::driver {

inline constexpr int EXIT_INPUT_FAILURE = 1;   // "book1" missing, unreadable, too large, short
inline constexpr int EXIT_OUTPUT_FAILURE = 2;  // "dmp", "unp" or standard output not written
inline constexpr int EXIT_MEMORY_FAILURE = 3;  // a heap block could not be had

// The whole run; returns the exit status (0) or ends the process through a failure.
int run();

}  // namespace reachback::driver

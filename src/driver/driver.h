// Run driver: the one fixed sequence of the run, the input load and every console line
// outside the verification listing (their texts in console.h, which the report reads
// too). The model, the coder and the verification touch no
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
//    of files/status.h; nothing is printed after it. The run meets INPUT ("book1"
//    missing, unreadable, too large, short), OUTPUT ("dmp", "unp" or standard output not
//    written, or one that would land on another), MEMORY (a heap block could not be had)
//    and SETUP (a closed standard descriptor and no null device); it takes no arguments,
//    so never USAGE.
#pragma once

namespace reachback::driver {

// The whole run; returns the exit status (0) or ends the process through a failure.
int run();

}  // namespace reachback::driver

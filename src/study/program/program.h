// The reachback-study program's own pieces, shared by its files: its name, and the one
// way it reports a failure or writes to standard output.
//
// One error style: a failure that stops the program is one line on stderr through
// fail() (or usage_error() for the command line) and its exit status from
// files/status.h, the statuses of all three programs; a file that cannot be studied is
// its row's status and its own line, and the study goes on.
#pragma once

#include <string>
#include <string_view>

#include "files/failure.h"
#include "files/status.h"

namespace reachback::study::program {

inline constexpr const char* PROGRAM = "reachback-study";
inline constexpr const char* STANDARD_OUTPUT = "standard output";

// "reachback-study: REASON", then "Try 'reachback-study --help' for more information.",
// and exit_status::USAGE, as GNU tools say it.
[[noreturn]] void usage_error(const std::string& reason);
// The second line of usage_error alone, for the errors getopt has already printed.
[[noreturn]] void try_help();
// "reachback-study: WHAT: REASON" and `status`, the pending outputs removed first.
[[noreturn]] void fail(int status, const std::string& what, const std::string& reason);
// The same for the layer's Reason: one whose errno is ENOMEM ends with
// exit_status::MEMORY, whatever `status` says.
[[noreturn]] void fail(int status, const std::string& what, const files::Reason& why);
// "reachback-study: out of memory: cannot allocate memory for the study", and
// exit_status::MEMORY.
[[noreturn]] void out_of_memory();
// "reachback-study: WHAT: REASON", and the program goes on.
void print_failure(const std::string& what, const std::string& reason);

// Standard output through the file layer's buffer: write_stdout keeps `text` there (and
// writes the buffer out when it is full), flush_stdout writes it out now; a failure is
// fail() with exit_status::OUTPUT.
void write_stdout(std::string_view text);
void flush_stdout();
void close_stdout();

}  // namespace reachback::study::program

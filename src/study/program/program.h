// reachback-study, the program: the room above the engine, the tables and the picture,
// which reads the command line and the inputs, feeds the engine and writes what comes
// out. This header holds what the room's files share: the program's name, its two flows,
// and the one way it reports a failure or writes to standard output.
//
// Read me first:
//  - One error style: a failure that stops the program is one line on stderr through
//    fail() (or usage_error() for the command line) and its exit status from
//    files/status.h, the statuses of all three programs, a failure of the file layer's
//    through its Reason (files::status_of: a shortage is 3 wherever it is met). A file
//    that cannot be studied is its row's status and its own line, and the study goes on.
//  - Data flows down the rooms: the program calls the engine, the tables and the
//    picture; none of them calls the program but through the engine's Corpus.
//
// The program's files, in the order a name given meets them:
//   main.cpp         main(): the options, one of the two flows, a failure's status
//   options.*        the command line, GNU style, into one Options
//   program.*        this header: the name, the flows, failures and standard output
//   study_files.cpp  the flow that studies the files given: names, the guard, the
//                    outputs, the engine through the corpus
//   names.*          the files named, kept compactly, from the operands or a list
//   corpus.*         the files as the engine takes them (its Corpus): each read into its
//                    pages, and its rows written as the engine hands its figures on
//   positions.*      --positions: a file per file studied
//   sinks.*          where a file's rows go: standard output, the table files, the picture
//   progress.*       the progress bar, and the ticker that moves it
//   draw.cpp         the flow of --draw: the picture from saved tables, studying nothing
#pragma once

#include <string>
#include <string_view>

#include "files/files.h"
#include "study/program/options.h"

namespace reachback::study::program {

inline constexpr const char* PROGRAM = "reachback-study";
inline constexpr const char* STANDARD_OUTPUT = "standard output";

// ---- The two flows: each returns the exit status, or ends the process through a failure

int study_files(const Options& options);  // study_files.cpp
int draw_tables(const Options& options);  // draw.cpp, --draw

// ---- Failures

// "reachback-study: REASON", then "Try 'reachback-study --help' for more information.",
// and exit_status::USAGE, as GNU tools say it.
[[noreturn]] void usage_error(const std::string& reason);
// The second line of usage_error alone, for the errors getopt has already printed.
[[noreturn]] void try_help();
// "reachback-study: WHAT: REASON" and `status`, the pending outputs removed first.
[[noreturn]] void fail(int status, const std::string& what, const std::string& reason);
// The same for the layer's Reason, whose status is files::status_of(why, status).
[[noreturn]] void fail(int status, const std::string& what, const files::Reason& why);
// The guard's refusal of `name`, or its own shortage (files::fail_guard).
[[noreturn]] void fail_guard(const std::string& name, const files::Reason& why);
// "reachback-study: out of memory: cannot allocate memory for the study", and
// exit_status::MEMORY.
[[noreturn]] void out_of_memory();
// "reachback-study: WHAT: REASON", and the program goes on.
void print_failure(const std::string& what, const std::string& reason);

// ---- Inputs

// A list or a table opened to be read to its end: standard input for "-", else the file,
// which may be a pipe or a FIFO. A failure is fail() with exit_status::INPUT.
void open_input(const std::string& name, files::Input& input);

// ---- Standard output

// Through the file layer's buffer: write_stdout keeps `text` there (and writes the buffer
// out when it is full), flush_stdout writes it out now; a failure is fail() with
// exit_status::OUTPUT.
void write_stdout(std::string_view text);
void flush_stdout();
void close_stdout();

}  // namespace reachback::study::program

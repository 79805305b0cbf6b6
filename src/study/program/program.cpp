// The reachback-study program's failures and standard output.
#include "study/program/program.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "files/files.h"

namespace reachback::study::program {

void usage_error(const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM, reason.c_str());
  try_help();
}

void try_help() {
  std::fprintf(stderr, "Try '%s --help' for more information.\n", PROGRAM);
  _exit(exit_status::USAGE);
}

void fail(int status, const std::string& what, const std::string& reason) {
  files::fail(PROGRAM, status, what.c_str(), reason.c_str());
}

void fail(int status, const std::string& what, const files::Reason& why) {
  files::fail(PROGRAM, status, what.c_str(), why);
}

void out_of_memory() { files::fail(PROGRAM, exit_status::MEMORY, "out of memory", "cannot allocate memory for the study"); }


void print_failure(const std::string& what, const std::string& reason) {
  files::print_failure(PROGRAM, what.c_str(), reason.c_str());
}

void write_stdout(std::string_view text) {
  files::Reason why;
  if (!files::write_stdout(text.data(), text.size(), why)) fail(exit_status::OUTPUT, STANDARD_OUTPUT, why.text());
}

void flush_stdout() {
  files::Reason why;
  if (!files::flush_stdout(why)) fail(exit_status::OUTPUT, STANDARD_OUTPUT, why.text());
}

void close_stdout() { files::close_stdout_or_fail(PROGRAM, exit_status::OUTPUT); }

}  // namespace reachback::study::program

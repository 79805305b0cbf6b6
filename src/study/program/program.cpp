// reachback-study's failures and standard output, through the file layer.
#include "study/program/program.h"

#include <unistd.h>

namespace reachback::study::program {

void usage_error(const std::string& reason) { files::fail_usage(PROGRAM, reason.c_str()); }

void try_help() { files::fail_usage_after_getopt(PROGRAM); }

void fail(int status, const std::string& what, const std::string& reason) {
  files::fail(PROGRAM, status, what.c_str(), reason.c_str());
}

void fail(int status, const std::string& what, const files::Reason& why) {
  files::fail(PROGRAM, status, what.c_str(), why);
}

void fail_guard(const std::string& name, const files::Reason& why) { files::fail_guard(PROGRAM, name.c_str(), why); }

void out_of_memory() { files::fail(PROGRAM, exit_status::MEMORY, "out of memory", "cannot allocate memory for the study"); }

void print_failure(const std::string& what, const std::string& reason) {
  files::print_failure(PROGRAM, what.c_str(), reason.c_str());
}

// For "-" the process's own descriptor 0 is adopted, so a file really called "-" has to be given
// as "./-". There is no result to check: fail() never returns, so coming back means `input` is
// open.
void open_input(const std::string& name, files::Input& input) {
  files::Reason why;
  const bool opened = name == "-" ? input.adopt(STDIN_FILENO, why) : input.open_stream(name.c_str(), why);
  // `why` goes on whole, not as text, so that a shortage met while opening ends with its own
  // status instead of INPUT.
  if (!opened) fail(exit_status::INPUT, name, why);
}

// Returning means only that the buffer took the text: an error in writing it out may first show in
// a later write, flush or close.
void write_stdout(std::string_view text) {
  files::Reason why;
  if (!files::write_stdout(text.data(), text.size(), why)) fail(exit_status::OUTPUT, STANDARD_OUTPUT, why);
}

void flush_stdout() {
  files::Reason why;
  if (!files::flush_stdout(why)) fail(exit_status::OUTPUT, STANDARD_OUTPUT, why);
}

void close_stdout() { files::close_stdout_or_fail(PROGRAM, exit_status::OUTPUT); }

}  // namespace reachback::study::program

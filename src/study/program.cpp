// The reachback-study program's failures and standard output.
#include "study/program.h"

#include <cstdio>
#include <cstdlib>

#include "files/files.h"

namespace reachback::study::program {

// Prints and exits here, not through the files layer as fail() does; std::exit runs static
// destructors but not those of the callers' locals.
void usage_error(const std::string& reason) {
  std::fprintf(stderr, "%s: %s (see --help)\n", PROGRAM, reason.c_str());
  std::exit(EXIT_USAGE);
}

void fail(int status, const std::string& what, const std::string& reason) {
  files::fail(PROGRAM, status, what.c_str(), reason.c_str());
}

void refuse(const std::string& what, const std::string& other) {
  files::refuse(PROGRAM, EXIT_OUTPUT, what.c_str(), other.c_str());
}

// The size goes with the pointer, so a NUL byte inside the text does not cut it short, as it would
// the C strings that fail() passes.
void write_stdout(const std::string& text) {
  files::write_stdout_or_fail(PROGRAM, EXIT_OUTPUT, text.data(), text.size());
}

void close_stdout() { files::close_stdout_or_fail(PROGRAM, EXIT_OUTPUT); }

}  // namespace reachback::study::program

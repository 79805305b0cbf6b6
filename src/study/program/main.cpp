// reachback-study [OPTION]... FILE...: the true reach of every coder state of each file, as
// a table (or TSV) on standard output, tables for the tools that come after, and a
// picture; reachback-study --draw FILES.tsv LENGTHS.tsv -o study.svg draws saved tables.
#include <malloc.h>

#include <cerrno>
#include <new>
#include <system_error>

#include "files/files.h"
#include "study/engine/engine.h"
#include "study/program/options.h"
#include "study/program/program.h"

int main(int argc, char** argv) {
  namespace program = reachback::study::program;
  namespace exit_status = reachback::exit_status;
  // a positions file on each thread at once, and the picture and the three tables
  reachback::files::prepare_process(program::PROGRAM, static_cast<int>(reachback::study::THREADS_MAX) + 4);
  // The team's threads take memory from the allocator rarely; an arena of their own would
  // hold 64 MiB of address space each, which a limit on it (ulimit -v) must then allow.
  mallopt(M_ARENA_MAX, 1);
  // A block of a megabyte or more is mapped on its own, so that it goes back to the
  // system when freed, rather than staying in the heap below later small blocks (a
  // shortage of memory for one file must not outlast it).
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  try {
    const program::Options options = program::parse_options(argc, argv);
    return options.drawing ? program::draw_tables(options) : program::study_files(options);
  } catch (const std::bad_alloc&) {
    program::out_of_memory();
  } catch (const std::system_error& error) {  // a thread that could not be started
    const int code = error.code().value();
    program::fail(code == EAGAIN || code == ENOMEM ? exit_status::MEMORY : exit_status::SETUP, "cannot start a thread",
                  error.code().message());
  }
}

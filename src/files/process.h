// Files, process set-up: what each program calls first, and the cleanup of the layer's
// pending files when the process ends early.
#pragma once

#include <sys/types.h>

namespace reachback::files {

// Call first of all, while the program has one thread; `program` names its failure line.
//  - A closed descriptor 0, 1 or 2 is filled with the null device, so that no file the
//    program opens later takes its place. /dev/null is checked on the open descriptor:
//    where it is missing or is not the null character device, the program stops with one
//    line and exit_status::SETUP before it opens anything else.
//  - SIGPIPE and SIGXFSZ are ignored, so that a closed pipe or a file size limit makes
//    the write fail (EPIPE, EFBIG), which is reported like any failure, with its one line
//    and the pending files removed.
//  - Every signal that would end the process and can be caught (SIGINT, SIGTERM, SIGHUP,
//    SIGQUIT, SIGXCPU, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2) removes the pending
//    files first, then ends the process as the signal would; one that the caller ignores
//    (nohup, a background job) stays ignored.
//  - A throw that finds no memory for its exception (std::terminate, no catch reached)
//    ends as any shortage does where memory is out: one line and exit_status::MEMORY.
//  - The umask is read, which new outputs take.
void prepare_process(const char* program);

// Removes every pending named file of the layer (its temporaries, and the empty files the
// kernel made at the end of links) and lets no new one be made: the process is ending.
// Safe inside a signal handler and from any thread.
void discard_pending();

// The mode of a new output: 0666 less the umask that prepare_process read.
mode_t new_file_mode();

}  // namespace reachback::files

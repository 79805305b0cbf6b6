// Files, process set-up: what each program calls first, and the cleanup of the layer's
// pending files when the process ends early.
#pragma once

#include <sys/types.h>

namespace reachback::files {

// Call first of all, while the program has one thread; `program` names its failure line,
// and `outputs_at_once` is the most outputs it holds open at once (Output, each from its
// resolve to its commit or discard), for which the layer keeps room to clean up after.
//  - A closed descriptor 0, 1 or 2 is filled with the null device, so that no file the
//    program opens later takes its place. /dev/null is checked on the open descriptor:
//    where it is missing or is not the null character device, the program stops with one
//    line and exit_status::SETUP before it opens anything else.
//  - SIGPIPE and SIGXFSZ are ignored, so that a closed pipe or a file size limit makes
//    the write fail (EPIPE, EFBIG), which is reported like any failure, with its one line
//    and the pending files removed.
//  - Every signal that would end the process and can be caught removes the pending files
//    first, then ends the process as the signal would: the real-time signals, SIGPWR,
//    SIGIO and SIGSTKFLT, and the faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
//    SIGSYS, SIGABRT) as well as SIGINT, SIGTERM, SIGHUP and the rest (signals.h has the
//    list). After a fault the handler does only what is safe in a signal handler: it
//    removes the files by their folder's descriptor and name, and raises the signal again
//    with its default action, so that a core dump is made where the system makes one. One
//    that the caller ignores (nohup, a background job) stays ignored. They are blocked
//    while a named file is made and until it is registered, and while a temporary is
//    named and renamed; a fault in those few system calls ends the process at once.
//  - Room for outputs_at_once outputs that cannot be had ends the program with its one
//    line and exit_status::MEMORY.
//  - A throw that finds no memory for its exception (std::terminate, no catch reached)
//    ends as any shortage does where memory is out: one line and exit_status::MEMORY.
//  - The umask is read, which new outputs take.
void prepare_process(const char* program, int outputs_at_once);

// Removes every pending named file of the layer (its temporaries, and the empty files the
// kernel made at the end of links) and lets no new one be made: the process is ending.
// Safe inside a signal handler and from any thread.
void discard_pending();

// The mode of a new output: 0666 less the umask that prepare_process read.
mode_t new_file_mode();

}  // namespace reachback::files

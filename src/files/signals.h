// Files, inside: the cleanup signals, and their blocking around every change to the
// pending files. Not part of the layer's interface; process.h says what a program gets.
//
//  - The cleanup signals are every signal whose default action ends the process and that
//    a handler can catch: all of 1 to _NSIG - 1 but SIGKILL and SIGSTOP (which nothing
//    catches), the four that stop a process (SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU), the
//    four ignored by default (SIGCHLD, SIGCONT, SIGURG, SIGWINCH), and SIGPIPE and
//    SIGXFSZ, which the layer ignores so that the write fails instead. That takes in the
//    faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT), SIGSTKFLT, SIGPWR,
//    SIGIO and every real-time signal, 32 and 33 included.
//  - 32 and 33 lie below SIGRTMIN: glibc keeps them for its threads (cancellation and
//    set*id) and refuses them to sigaction and sigprocmask. The kernel still delivers them
//    from outside, and their default action ends the process, so the layer reaches them
//    with the raw system calls: the handler glibc installed for another cleanup signal
//    is copied to them byte for byte (no layout of the kernel's struct is assumed), and
//    the mask below is the kernel's own. Where glibc later installs its own handler for
//    one of them (33, at the first thread), that handler ignores what comes from outside.
//  - The handler does only what is safe in a signal handler, after a fault too: the
//    registry's atomics, fstatat and unlinkat by descriptor, nanosleep, sigaction and
//    tgkill. It runs on an alternate stack (SA_ONSTACK) wherever the thread has one: the
//    layer gives the main thread one, the study's scheduler gives each member thread it
//    starts one, so a stack overflow there is cleaned up as well. In a thread without
//    one, an overflow ends the process at once.
#pragma once

#include <signal.h>

#include <cstddef>

namespace reachback::files::signals {

// Whether `signal_number` (1 to _NSIG - 1) is a cleanup signal (see above).
bool cleans_up(int signal_number);

// Installs the handler for every cleanup signal that the process does not ignore: it runs
// `cleanup`, then any handler that was there before (a sanitizer's), then ends the
// process as the signal would have. Gives the main thread an alternate stack where it
// has none. Call while the process has one thread.
void install(void (*cleanup)());

// The kernel's signal mask: _NSIG - 1 bits, 8 bytes on most machines.
inline constexpr std::size_t KERNEL_MASK_BYTES = _NSIG / 8;
inline constexpr std::size_t KERNEL_MASK_WORDS = KERNEL_MASK_BYTES / sizeof(unsigned long);
static_assert(KERNEL_MASK_WORDS * sizeof(unsigned long) == KERNEL_MASK_BYTES, "whole words");

// Every cleanup signal, 32 and 33 included, blocked in this thread for the scope's life.
class Blocked {
 public:
  Blocked();
  ~Blocked();
  Blocked(const Blocked&) = delete;
  Blocked& operator=(const Blocked&) = delete;

 private:
  unsigned long previous_[KERNEL_MASK_WORDS];
};

}  // namespace reachback::files::signals

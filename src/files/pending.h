// Files, inside: the registry of the named files that the layer made and must remove if
// the process ends before they are in place (the named temporaries, and the empty file
// the kernel makes at the end of a link to a missing file), and the blocking of the
// cleanup signals around every change to it. Not part of the layer's interface.
//
//  - A slot is claimed (FILLING), filled and marked READY with the cleanup signals
//    blocked in the calling thread, from before its file is created until the slot is
//    marked; every release is made with them blocked too. discard_all() on another
//    thread (a handler, or fail()) waits for a FILLING slot to settle, so it never misses
//    a file that exists.
//  - Once discard_all() has begun, no slot can be claimed: the process is ending.
//  - A READY slot's file is removed only while its name still holds the inode that was
//    made (device and inode checked just before), so a run that fails never removes a
//    file that another run has put there since.
#pragma once

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstddef>

#include "files/failure.h"

namespace reachback::files::pending {

// The signals that end the process by default and can be caught: each removes the
// pending files first, then ends the process as it would have (see process.h).
inline constexpr int CLEANUP_SIGNALS[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGXCPU,
                                          SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2};

// The cleanup signals, blocked in this thread for the scope's life.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

inline constexpr std::size_t NAME_SIZE = NAME_MAX + 1;

// With the signals blocked: a free slot, FILLING, or -1 with `why` set (every slot
// taken, or the process ending).
int claim(Reason& why);
// The name buffer of a claimed slot, NAME_SIZE bytes.
char* name_of(int slot);
// With the signals blocked: marks a claimed slot READY. Its file is name_of(slot) in
// `folder_fd`, which stays open while the slot is held, and is the inode of `made`.
void mark_ready(int slot, int folder_fd, const struct stat& made);
// With the signals blocked: gives a claimed or ready slot back (a slot < 0 is none),
// removing its file first when `remove`.
void release(int slot, bool remove);
// Removes every READY slot's file and lets no slot be claimed again. Safe in a signal
// handler and from any thread.
void discard_all();

}  // namespace reachback::files::pending

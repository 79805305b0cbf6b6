// Files, inside: the registry of the named files that the layer made and must remove if
// the process ends before they are in place (the named temporaries, and the empty file
// the kernel makes at the end of a link to a missing file), and the blocking of the
// cleanup signals around every change to it. Not part of the layer's interface.
//
//  - A slot is claimed (FILLING), filled and marked READY with the cleanup signals
//    blocked in the calling thread (signals::Blocked), from before its file is created
//    until the slot is marked; every release is made with them blocked too. A file made
//    is marked READY before anything else can fail, so that a failure releases it with
//    its file removed. discard_all() on another thread (a handler, or fail()) waits for a
//    FILLING slot to settle, so it never misses a file that exists.
//  - Once discard_all() has begun, no slot can be claimed: the process is ending.
//  - A READY slot's file is removed only while its name still holds the inode that was
//    made (device and inode checked just before), so a run that fails never removes a
//    file that another run has put there since.
//  - A slot may hold a folder that an output's folder was made as (OutputFolder): it is
//    removed only while it is empty, after every file, so that the files pending in it
//    go first.
//  - The slots are sized by the program (reserve): two for each output it may hold open
//    at once, the empty file at a link's end and its temporary. Up to BUILT_IN_OUTPUTS
//    outputs they are static storage of the layer's; a program that needs more maps them
//    once at its start.
#pragma once

#include <limits.h>
#include <sys/stat.h>

#include <cstddef>

#include "files/failure.h"

namespace reachback::files::pending {

inline constexpr std::size_t NAME_SIZE = NAME_MAX + 1;
// The outputs at once that the layer's own slots hold: a program that asks for no more
// (the run writes two, the report one) maps nothing.
inline constexpr int BUILT_IN_OUTPUTS = 8;

// Room for `outputs` outputs pending at once; false, with `why` set, where the memory for
// it cannot be had (ENOMEM). Call while the process has one thread, before any claim.
bool reserve(int outputs, Reason& why);

// With the signals blocked: a free slot, FILLING, or -1 with `why` set (every slot
// taken, or the process ending).
int claim(Reason& why);
// The name buffer of a claimed slot, NAME_SIZE bytes.
char* name_of(int slot);
// With the signals blocked: marks a claimed slot READY. Its file is name_of(slot) in
// `folder_fd`, which stays open while the slot is held, and is the inode of `made`; with
// `is_folder`, a folder, removed only while it is empty.
void mark_ready(int slot, int folder_fd, const struct stat& made, bool is_folder = false);
// With the signals blocked: gives a claimed or ready slot back (a slot < 0 is none),
// removing its file first when `remove`.
void release(int slot, bool remove);
// Removes every READY slot's file and lets no slot be claimed again. Safe in a signal
// handler and from any thread.
void discard_all();

}  // namespace reachback::files::pending

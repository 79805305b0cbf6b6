// Files: the one layer between the programs and the system's files and descriptors,
// shared by reachback, reachback-report and reachback-study. Include this header; it
// gathers the layer's sections, in the order a program meets them:
//
//   status.h           the exit statuses of all three programs (header-only)
//   failure.h          Reason, the failure line, fail()
//   process.h          set-up of the process, the cleanup signals, the pending files
//   identity.h         device and inode of a name or a descriptor
//   input.h            inputs checked on the open descriptor; whole inputs and streams
//   output.h           outputs replaced whole; folders of many outputs
//   guard.h            no output on an input, on standard output or on another output
//   standard_output.h  standard output through one buffer
//   lines.h            a text input line by line, for the tools' readers, and ParseError
//
// Read me first:
//  - The kernel does every walk of a name. The layer never reads a link: it walks an
//    output's folder one name at a time from descriptors, lets the kernel follow each
//    link, and learns where a walk led from the descriptor it holds (through
//    /proc/self/fd, checked against that descriptor by device and inode). In a folder
//    that others can write, another user's link is never followed; where the kernel
//    would refuse the runner's own open of a name (fs.protected_symlinks, _regular,
//    _fifos), the layer refuses too.
//  - Inputs are checked on the open descriptor, never by name first.
//  - Outputs are private until complete and replaced whole by a rename; a replaced file
//    keeps its owner, group and permission bits, never a setuid or setgid bit.
//  - Nothing is left behind: every named file the layer makes is registered, with the
//    cleanup signals blocked, from before it exists until it is in place, and removed on
//    any failure or cleanup signal.
//
// Error style (STYLE.md's "one error style per layer"): every operation that can fail
// returns bool and says why in a Reason out-parameter: the errno behind it, if any, and
// one line of text. Nothing here throws. The failure path allocates nothing: reasons and
// names live in fixed buffers, so a failure is still reported when memory has run out;
// the two parts that hold memory of their own (Contents and the Guard's tables) report a
// shortage as ENOMEM in their Reason. A program ends on a failure through fail(), with
// one line on stderr and its status from status.h.
#pragma once

#include "files/status.h"
#include "files/failure.h"
#include "files/process.h"
#include "files/identity.h"
#include "files/input.h"
#include "files/output.h"
#include "files/guard.h"
#include "files/standard_output.h"
#include "files/lines.h"

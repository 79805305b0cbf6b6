// Files, inside: the kernel's rules for names in sticky folders that others can write,
// for the one case the kernel cannot check for the layer: a file that is replaced by a
// rename rather than opened. Not part of the layer's interface.
//
// As fs/namei.c applies them, for this process's effective uid (its fsuid):
//  - open(O_CREAT) of an existing file in a sticky folder (may_create_in_sticky) is
//    refused when the file's owner is neither the folder's owner nor the runner, and the
//    folder is world-writable (a plain file under fs.protected_regular >= 1, a named pipe
//    under fs.protected_fifos >= 1, any other kind of file always) or group-writable
//    with the setting at 2;
//  - a link in a sticky world-writable folder (may_follow_link), owned by neither the
//    runner nor the folder's owner, is not followed under fs.protected_symlinks = 1.
// A setting that cannot be read (no /proc/sys) counts as its strictest value.
#pragma once

#include <sys/stat.h>

#include "files/failure.h"

namespace reachback::files::rules {

// False, with `why` naming the setting, where the kernel would refuse this process's
// open(O_CREAT) of `entry`, found in `folder` (for a link: refuse to follow it).
bool may_replace(const struct stat& folder, const struct stat& entry, Reason& why);

}  // namespace reachback::files::rules

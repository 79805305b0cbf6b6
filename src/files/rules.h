// Files, inside: which names the layer may follow or replace in folders that others can
// write. Not part of the layer's interface.
//
// The layer's own rule, whatever the kernel's settings say (planted):
//  - in a folder that someone other than the runner may write (group or world write
//    permission, sticky or not, or a folder of another user's, who may give them), a
//    link owned neither by the runner (its effective uid) nor by the folder's owner is
//    never followed: another user planted it. Elsewhere links are followed as the kernel
//    follows them.
//
// The kernel's rules for sticky folders, as fs/namei.c applies them for this process's
// effective uid (its fsuid), for the one case the kernel cannot check for the layer: a
// file that is replaced by a rename rather than opened (may_replace):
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

#include <cstddef>

#include "files/failure.h"

namespace reachback::files::rules {

// Whether the layer's own rule refuses to follow `link`, found in `folder`.
bool planted(const struct stat& folder, const struct stat& link);
// Its refusal: "another user's link in a folder that others can write; refusing to follow
// it", after "NAME is " where the link is not the output's own name but a folder on its
// way, NAME the first `name_size` bytes of `path`.
Reason& refuse_planted(Reason& why, const char* path = nullptr, std::size_t name_size = 0);

// False, with `why` naming the setting, where the kernel would refuse this process's
// open(O_CREAT) of `entry`, found in `folder` (for a link: refuse to follow it). A folder
// is EISDIR, as that open gives it.
bool may_replace(const struct stat& folder, const struct stat& entry, Reason& why);

// Why the kernel refused (EACCES) a walk of a name that is a link the layer may follow:
// for a runner that no folder's permissions can stop (root), only fs.protected_symlinks
// can have refused it, at a link further on, and that is said; for anyone else the
// system's own words, as the cause may as well be a folder it may not search.
Reason& refused_walk(Reason& why);

}  // namespace reachback::files::rules

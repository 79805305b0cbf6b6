// Files, inside: a folder's name walked one name at a time, each from the descriptor of
// the folder before it, so that every link on the way is looked at in its own folder
// before the kernel follows it. Not part of the layer's interface.
//
//  - A name on the way that is a link is followed only where rules::planted lets it
//    (never another user's link in a folder that others can write), and then by the
//    kernel's own openat of that one name, with its own checks (fs.protected_symlinks).
//    Any other name is opened with O_NOFOLLOW.
//  - A followed link is looked at again after the kernel's walk: the same inode, owner
//    and change time. A link swapped meanwhile (renamed away and back changes its change
//    time too) is walked again.
//  - What a link leads to is the kernel's business: a link that a link leads to is
//    followed as the kernel follows it.
#pragma once

#include <limits.h>
#include <sys/stat.h>

#include "files/failure.h"

namespace reachback::files::walk {

// Walks made in all before a name that keeps changing is given up.
inline constexpr int WALKS_MAX = 100;

// Where open_folder made the folder itself: the folder it made it in (a descriptor,
// O_PATH, that the caller then owns) and its name there. parent_fd is -1 where it made
// nothing.
struct Made {
  int parent_fd = -1;
  char name[NAME_MAX + 1] = {};
};

// The folder `path` (relative to the current folder, or absolute), opened O_PATH, or -1
// with `why` set. With `is_output`, `path` is an output itself (a folder of outputs): a
// last name that holds nothing is made a folder first (0777 less the umask), said in
// `made` where that is given, and a refusal of its last name is said of the output, not
// of a folder on its way.
int open_folder(const char* path, bool is_output, Reason& why, Made* made = nullptr);

// The link `name` in `folder_fd` still the one `before` describes: its inode, owner and
// change time.
bool same_link(int folder_fd, const char* name, const struct stat& before);

}  // namespace reachback::files::walk

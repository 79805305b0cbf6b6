// Files, output: where an output's name leads, case by case, as the kernel walks it. No
// link is read here: the kernel follows links (with its own checks), and /proc/self/fd
// names the file it reached, checked against the descriptor held.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/output.h"
#include "files/pending.h"
#include "files/rules.h"
#include "files/signals.h"
#include "files/system.h"
#include "files/walk.h"

namespace reachback::files {

namespace {

// Walks made in all before a name that keeps changing (other runs renaming files into
// place) is given up; one or two suffice for eight runs at once.
constexpr int WALKS_MAX = walk::WALKS_MAX;

// The folder part and the last name of a path: "a/b/c" -> "a/b", "c"; "c" -> ".", "c";
// "/c" -> "/", "c"; "a/" -> "a", "". `folder` has room for PATH_MAX bytes.
const char* split_path(const char* path, char* folder) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(folder, ".");
    return path;
  }
  const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  return slash + 1;
}

// A name that a folder can hold for a file: not empty, not "." or "..", no '/' (which
// would lead out of the folder), not too long.
bool file_name_fits(const char* base, Reason& why) {
  if (base[0] == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
    why.system(EISDIR);
    return false;
  }
  if (std::strchr(base, '/') != nullptr) {
    why.add("not a name in the folder (it holds a '/')");
    return false;
  }
  if (std::strlen(base) > NAME_MAX) {
    why.system(ENAMETOOLONG);
    return false;
  }
  return true;
}

// A folder by an absolute path that /proc/self/fd gave, with no link on the way: the
// kernel refuses any (openat2), or, on a kernel without openat2, the caller's check of
// the file in it decides.
int open_folder_without_links(const char* path) {
#if defined(SYS_openat2)
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
#endif
  return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The kernel made this file just now, for this process: empty, no permission bits,
// owned by the runner, one name.
bool made_here(const struct stat& status) {
  return system::looks_unmade(status) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

}  // namespace

bool Output::resolve(const char* name, Reason& why) {
  discard();
  release();
  if (name[0] == '\0') {
    why.system(ENOENT);
    return false;
  }
  for (int attempt = 0; attempt < WALKS_MAX; ++attempt) {
    const Walk result = resolve_once(name, why);
    if (result == Walk::DONE) return true;
    discard();
    release();
    if (result == Walk::FAILED) return false;
    why.clear();
  }
  why.add("kept changing while it was opened (").add(static_cast<std::uint64_t>(WALKS_MAX))
      .add(" walks), or /proc/self/fd does not name the file the walk reached");
  return false;
}

// One walk: the folder, then what its last name holds.
Output::Walk Output::resolve_once(const char* name, Reason& why) {
  const Walk folder = open_folder_of(name, why);
  if (folder != Walk::DONE) return folder;
  struct stat entry;
  if (::fstatat(folder_fd_, base_, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Walk::DONE;  // a new file in that folder
    why.system(errno);
    return Walk::FAILED;
  }
  if (S_ISDIR(entry.st_mode)) {
    why.system(EISDIR);
    return Walk::FAILED;
  }
  if (S_ISLNK(entry.st_mode)) return follow_link(entry, why);
  if (S_ISREG(entry.st_mode)) return take_plain_file(entry, why);
  return open_in_place(entry, why);  // a device or a named pipe in the folder
}

// The folder of `name`, walked one name at a time (walk.h), and the last name.
Output::Walk Output::open_folder_of(const char* name, Reason& why) {
  char folder_path[PATH_MAX];
  if (std::strlen(name) >= PATH_MAX) {
    why.system(ENAMETOOLONG);
    return Walk::FAILED;
  }
  const char* base = split_path(name, folder_path);
  if (!file_name_fits(base, why)) return Walk::FAILED;
  const int fd = walk::open_folder(folder_path, false, why);
  if (fd < 0) return Walk::FAILED;
  system::close_quietly(folder_fd_);
  folder_fd_ = fd;
  std::strcpy(base_, base);
  folder_ = identity_of_descriptor(fd);
  return Walk::DONE;
}

// Whether the runner may open `entry`, named base_ in folder_fd_, as the kernel's rule of
// sticky folders has it.
bool Output::may_replace_here(const struct stat& entry, Reason& why) const {
  struct stat folder;
  if (::fstat(folder_fd_, &folder) != 0) {
    why.system(errno);
    return false;
  }
  return rules::may_replace(folder, entry, why);
}

// A plain file named base_ in folder_fd_: replaced, where the kernel would open it.
Output::Walk Output::take_plain_file(const struct stat& entry, Reason& why) {
  if (!may_replace_here(entry, why)) return Walk::FAILED;
  return hold_existing(entry);
}

// The plain file `entry` under base_ in folder_fd_, held open from here on: a file that
// other runs replace and delete meanwhile would free its inode number for the next file
// made, and two outputs compared later would seem one.
Output::Walk Output::hold_existing(const struct stat& entry) {
  const int fd = ::openat(folder_fd_, base_, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat held;
  if (fd < 0 || ::fstat(fd, &held) != 0 || !system::same_inode(held, entry)) {
    if (fd >= 0) ::close(fd);
    return Walk::CHANGED;  // replaced since it was looked at
  }
  system::close_quietly(existing_fd_);
  existing_fd_ = fd;
  existing_ = system::identity_from(entry);
  return Walk::DONE;
}

// A device or a named pipe named base_ in folder_fd_: the rule of sticky folders worded
// here, then the kernel's own open(O_CREAT) of it, which checks that rule again.
Output::Walk Output::open_in_place(const struct stat& entry, Reason& why) {
  if (!may_replace_here(entry, why)) return Walk::FAILED;
  return open_through_name(nullptr, why);
}

// base_ is a link, `link` as it was looked at: followed where the layer's rule lets it
// (rules::planted), then by the kernel's own walk of it, which decides where it leads;
// a link that was swapped while the kernel walked it is walked again.
Output::Walk Output::follow_link(const struct stat& link, Reason& why) {
  struct stat folder;
  if (::fstat(folder_fd_, &folder) != 0) {
    why.system(errno);
    return Walk::FAILED;
  }
  if (rules::planted(folder, link)) {
    rules::refuse_planted(why);
    return Walk::FAILED;
  }
  const int target = ::openat(folder_fd_, base_, O_PATH | O_CLOEXEC);
  if (target < 0) {
    if (errno != ENOENT) return refused_walk(errno, why);
    // a link to nothing, for now
    if (!system::proc_available()) {
      why.add("a link to a missing file, which cannot be followed without /proc/self/fd");
      return Walk::FAILED;
    }
    return open_through_name(&link, why);
  }
  if (!walk::same_link(folder_fd_, base_, link)) {
    ::close(target);
    return Walk::CHANGED;
  }
  struct stat status;
  Walk result = Walk::FAILED;
  if (::fstat(target, &status) != 0) {
    why.system(errno);
  } else if (S_ISDIR(status.st_mode)) {
    why.system(EISDIR);
  } else if (S_ISREG(status.st_mode)) {
    result = locate(target, status, why);
    if (result == Walk::DONE) result = take_plain_file(status, why);
  } else {
    // a device or a named pipe: opened in its own folder where /proc/self/fd names one;
    // else (a pipe, or no /proc) by the kernel's open through the link
    result = system::proc_available() ? locate(target, status, why) : Walk::FAILED;
    if (result == Walk::DONE) {
      result = open_in_place(status, why);
    } else if (result == Walk::FAILED) {
      why.clear();
      result = open_through_name(&link, why);
    }
  }
  ::close(target);
  return result;
}

// The kernel refused to walk the link base_ (a loop, a protected link further on, ...):
// in its words, or, where only fs.protected_symlinks can have refused it, naming that.
Output::Walk Output::refused_walk(int error, Reason& why) {
  if (error == EACCES)
    rules::refused_walk(why);
  else
    why.system(error);
  return Walk::FAILED;
}

// Where a plain file that the kernel reached through a link lies: its folder (held from
// here on) and its name there, from /proc/self/fd, checked against the descriptor.
Output::Walk Output::locate(int fd, const struct stat& status, Reason& why) {
  if (!system::proc_available()) {
    why.add("cannot tell which folder the link leads to (no /proc/self/fd)");
    return Walk::FAILED;
  }
  char proc[40], led[PATH_MAX];
  system::proc_path(fd, proc);
  const ssize_t length = ::readlink(proc, led, sizeof led - 1);
  if (length < 0 && errno == ENAMETOOLONG) return locate_beside_link(status, why);
  if (length < 0) {
    why.add("cannot tell which folder the link leads to: /proc/self/fd: ").system(errno);
    return Walk::FAILED;
  }
  led[length] = '\0';
  if (led[0] != '/') {
    why.add("the link leads outside this process's root folder");
    return Walk::FAILED;
  }
  // led cut in place into its folder and its last name: one path on the stack, not two.
  // For a file the kernel has just made this runs with the cleanup signals blocked, where
  // a stack that runs out (ulimit -s 32) ends the process with nothing cleaned up.
  char* const slash = std::strrchr(led, '/');
  char base[NAME_MAX + 1];
  if (!file_name_fits(slash + 1, why)) return Walk::FAILED;
  std::strcpy(base, slash + 1);
  slash[slash == led ? 1 : 0] = '\0';  // "/" stays the root
  const int folder = open_folder_without_links(led);
  if (folder < 0) {
    // a folder on the way renamed, or made a link, since the kernel's walk: walk again
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return Walk::CHANGED;
    why.system(errno);
    return Walk::FAILED;
  }
  // the folder must hold that very file under that name now: a file renamed over it
  // since, by another run, or a /proc that lies, is walked again
  struct stat there;
  if (::fstatat(folder, base, &there, AT_SYMLINK_NOFOLLOW) != 0 || !system::same_inode(there, status)) {
    ::close(folder);
    return Walk::CHANGED;
  }
  system::close_quietly(folder_fd_);
  folder_fd_ = folder;
  std::strcpy(base_, base);
  folder_ = identity_of_descriptor(folder);
  return Walk::DONE;
}

// A file whose folder has a name longer than /proc/self/fd can give (PATH_MAX), reached
// through the link base_: found in the link's own folder, by its inode, where it has one
// name (so that name is the link's end). A link that leads out of its folder there, or
// to a file of several names, cannot be located.
Output::Walk Output::locate_beside_link(const struct stat& status, Reason& why) {
  const int listing = ::openat(folder_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool found = false;
  alignas(8) char entries[2048];  // a few entries a call (one takes at most 280): small, as in locate()
  for (ssize_t got; !found && listing >= 0 && status.st_nlink == 1 &&
                    (got = ::getdents64(listing, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; !found && at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      struct stat there;
      found = entry->d_ino == status.st_ino &&
              ::fstatat(folder_fd_, entry->d_name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
              system::same_inode(there, status);
      if (found) std::strcpy(base_, entry->d_name);
    }
  }
  if (listing >= 0) ::close(listing);
  if (found) return Walk::DONE;
  why.add("cannot tell which folder the link leads to: its name is longer than ")
      .add(static_cast<std::uint64_t>(PATH_MAX))
      .add(" bytes, and the link does not lead to a file of one name in its own folder");
  return Walk::FAILED;
}

// The kernel's own open(O_CREAT) of base_ in folder_fd_, links and all, with every check
// of its own (fs.protected_symlinks, _fifos): a device or a named pipe is opened for
// writing; a missing file is made, empty and with no permission bits (mode 0), and held
// in a slot until it is replaced. The slot is claimed and the cleanup signals blocked
// before the call that may make it, and the file is marked ready in it as soon as it is
// located, so that any failure after removes it. `link`, where base_ is a link, is how
// it was looked at: a link swapped while the kernel walked it is walked again, and what
// that walk made is removed.
Output::Walk Output::open_through_name(const struct stat* link, Reason& why) {
  const signals::Blocked blocked;
  const int slot = pending::claim(why);
  if (slot < 0) return Walk::FAILED;
  const int fd = ::openat(folder_fd_, base_, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  struct stat status;
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    const int error = errno;
    pending::release(slot, false);
    if (fd >= 0) ::close(fd);
    struct stat there;
    const bool reached = ::fstatat(folder_fd_, base_, &there, 0) == 0;
    if (error == ENXIO && reached && S_ISFIFO(there.st_mode)) {
      why.add("a named pipe with no reader");
      return Walk::FAILED;
    }
    // a plain file made since the first look (another run's, empty, mode 0), which this
    // runner may not open for writing but may replace: walk again
    if (error == EACCES && reached && S_ISREG(there.st_mode)) return Walk::CHANGED;
    return refused_walk(error, why);
  }
  const bool swapped = link != nullptr && !walk::same_link(folder_fd_, base_, *link);
  if (!S_ISREG(status.st_mode)) {
    pending::release(slot, false);
    if (swapped) {
      ::close(fd);
      return Walk::CHANGED;
    }
    direct_ = true;
    fd_ = fd;
    existing_ = system::identity_from(status);
    // from here on writes may wait for the reader, as any write to a pipe does
    const int flags = fcntl(fd_, F_GETFL);
    if (flags != -1) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    return Walk::DONE;
  }
  if (!made_here(status)) {
    // a plain file that someone made since the first look: walk again
    ::close(fd);
    pending::release(slot, false);
    return Walk::CHANGED;
  }
  const Walk held = hold_made_file(fd, status, why);
  if (held != Walk::DONE) {
    ::close(fd);
    pending::release(slot, false);
    if (held == Walk::FAILED) why.add("; the empty file that the kernel made there is left");
    return held;
  }
  std::strcpy(pending::name_of(slot), base_);
  pending::mark_ready(slot, folder_fd_, status);
  if (swapped) {
    // made where a swapped link led: the file goes again, and the name is walked again
    ::close(fd);
    pending::release(slot, true);
    return Walk::CHANGED;
  }
  placeholder_slot_ = slot;
  system::close_quietly(existing_fd_);
  existing_fd_ = fd;  // held, as any file there is
  existing_ = system::identity_from(status);
  return Walk::DONE;
}

// Where the file the kernel just made lies: under base_ in folder_fd_, or at the end of
// the link that base_ is (located).
Output::Walk Output::hold_made_file(int fd, const struct stat& made, Reason& why) {
  struct stat there;
  if (::fstatat(folder_fd_, base_, &there, AT_SYMLINK_NOFOLLOW) == 0 && system::same_inode(there, made))
    return Walk::DONE;
  return locate(fd, made, why);
}

bool Output::resolve_in(const OutputFolder& folder, const char* base, Reason& why) {
  discard();
  release();
  if (!file_name_fits(base, why)) return false;
  for (int attempt = 0; attempt < WALKS_MAX; ++attempt) {
    folder_fd_ = fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (folder_fd_ < 0) {
      why.system(errno);
      return false;
    }
    std::strcpy(base_, base);
    const Walk result = resolve_in_once(why);
    if (result == Walk::DONE) return true;
    release();
    if (result == Walk::FAILED) return false;
  }
  why.add("kept changing while it was opened (").add(static_cast<std::uint64_t>(WALKS_MAX)).add(" walks)");
  return false;
}

// What base_ holds in folder_fd_, never followed: a link, a named pipe or a device is
// replaced itself, like a missing file; a plain file is held.
Output::Walk Output::resolve_in_once(Reason& why) {
  struct stat folder, entry;
  if (::fstat(folder_fd_, &folder) != 0) {
    why.system(errno);
    return Walk::FAILED;
  }
  folder_ = system::identity_from(folder);
  if (::fstatat(folder_fd_, base_, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Walk::DONE;
    why.system(errno);
    return Walk::FAILED;
  }
  if (S_ISDIR(entry.st_mode)) {
    why.system(EISDIR);
    return Walk::FAILED;
  }
  if (!rules::may_replace(folder, entry, why)) return Walk::FAILED;
  return S_ISREG(entry.st_mode) ? hold_existing(entry) : Walk::DONE;
}

// ---- Output folders

OutputFolder::~OutputFolder() {
  keep();
  system::close_quietly(fd_);
}

bool OutputFolder::open(const char* path, Reason& why) {
  keep();
  system::close_quietly(fd_);
  // blocked from the folder made until its slot is ready, as a named file is
  const signals::Blocked blocked;
  walk::Made made;
  fd_ = walk::open_folder(path, true, why, &made);
  if (fd_ < 0) {
    system::close_quietly(made.parent_fd);
    return false;
  }
  identity_ = identity_of_descriptor(fd_);
  if (made.parent_fd < 0) return true;
  struct stat status;
  Reason no_room;
  const int slot = ::fstat(fd_, &status) == 0 ? pending::claim(no_room) : -1;
  if (slot < 0) {  // no room to clean up after it: kept, as before any failure
    system::close_quietly(made.parent_fd);
    return true;
  }
  std::strcpy(pending::name_of(slot), made.name);  // a name: at most NAME_MAX bytes
  pending::mark_ready(slot, made.parent_fd, status, true);
  made_in_fd_ = made.parent_fd;
  slot_ = slot;
  return true;
}

void OutputFolder::keep() {
  if (slot_ >= 0) {
    const signals::Blocked blocked;
    pending::release(slot_, false);
  }
  slot_ = -1;
  system::close_quietly(made_in_fd_);
}

void OutputFolder::discard() {
  if (slot_ >= 0) {
    const signals::Blocked blocked;
    pending::release(slot_, true);
  }
  slot_ = -1;
  system::close_quietly(made_in_fd_);
}

}  // namespace reachback::files

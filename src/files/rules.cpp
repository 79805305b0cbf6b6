// Files, inside: the layer's rule for links that other users planted, and
// may_create_in_sticky and may_follow_link as the kernel decides them, with the settings
// they read.
#include "files/rules.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <limits.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace reachback::files::rules {

namespace {

// The value of /proc/sys/fs/NAME, or `strictest` where it cannot be read.
int setting(const char* path, int strictest) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return strictest;
  char text[16];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  if (got <= 0 || text[0] < '0' || text[0] > '9') return strictest;
  int value = 0;
  for (ssize_t k = 0; k < got && text[k] >= '0' && text[k] <= '9'; ++k) value = value * 10 + (text[k] - '0');
  return value;
}

bool refuse(Reason& why, const char* kind, const char* setting_name) {
  why.add("another user's ").add(kind).add(" in a sticky folder (").add(setting_name).add("); refusing to write there");
  return false;
}

// Someone other than the runner may write the folder: its group or the world, or its
// owner, who is another user.
bool others_may_write(const struct stat& folder) {
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || folder.st_uid != ::geteuid();
}

// may_follow_link: only a link in a sticky world-writable folder can be refused.
bool kernel_may_follow(const struct stat& folder, const struct stat& link, Reason& why) {
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  if (link.st_uid == ::geteuid() || link.st_uid == folder.st_uid) return true;
  if (setting("/proc/sys/fs/protected_symlinks", 1) == 0) return true;
  return refuse(why, "link", "fs.protected_symlinks");
}

// The effective capabilities that let the runner past every folder's permissions.
bool passes_every_permission() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  constexpr std::uint32_t NEEDED = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  return (data[0].effective & NEEDED) == NEEDED;
}

}  // namespace

bool planted(const struct stat& folder, const struct stat& link) {
  return others_may_write(folder) && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid;
}

Reason& refuse_planted(Reason& why, const char* path, std::size_t name_size) {
  if (name_size != 0 && name_size < PATH_MAX) {
    char name[PATH_MAX];  // here, off the walk's own stack until a refusal needs it
    std::memcpy(name, path, name_size);
    name[name_size] = '\0';
    why.add_name(name).add(" is ");
  }
  return why.add("another user's link in a folder that others can write; refusing to follow it");
}

bool may_replace(const struct stat& folder, const struct stat& entry, Reason& why) {
  if (S_ISLNK(entry.st_mode)) return kernel_may_follow(folder, entry, why);
  if (S_ISDIR(entry.st_mode)) {
    why.system(EISDIR);
    return false;
  }
  if ((folder.st_mode & S_ISVTX) == 0) return true;
  const bool regular = S_ISREG(entry.st_mode), fifo = S_ISFIFO(entry.st_mode);
  // any other kind of file has no setting: it is refused as at level 1
  const int level = regular ? setting("/proc/sys/fs/protected_regular", 2)
                    : fifo  ? setting("/proc/sys/fs/protected_fifos", 2)
                            : 1;
  if (level == 0) return true;
  if (entry.st_uid == folder.st_uid || entry.st_uid == ::geteuid()) return true;
  const bool world_writable = (folder.st_mode & S_IWOTH) != 0;
  const bool group_writable = (folder.st_mode & S_IWGRP) != 0;
  if (!world_writable && !(group_writable && level >= 2 && (regular || fifo))) return true;
  if (regular) return refuse(why, "file", "fs.protected_regular");
  if (fifo) return refuse(why, "named pipe", "fs.protected_fifos");
  return refuse(why, S_ISSOCK(entry.st_mode) ? "socket" : "device", "as the kernel's own open would refuse");
}

Reason& refused_walk(Reason& why) {
  if (passes_every_permission() && setting("/proc/sys/fs/protected_symlinks", 1) != 0) {
    why.system(EACCES, "it leads through another user's link in a sticky folder (fs.protected_symlinks); "
                       "refusing to write there");
    return why;
  }
  return why.system(EACCES);
}

}  // namespace reachback::files::rules

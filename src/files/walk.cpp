// Files, inside: the walk of a folder's name, one name at a time from a descriptor.
#include "files/walk.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "files/rules.h"
#include "files/system.h"

namespace reachback::files::walk {

namespace {

enum class Step { DONE, FAILED, CHANGED, MADE };  // MADE: the last name made a folder: walk it

// One name of a path in `folder_fd`: the folder it leads to in `next`. A refusal of a
// link there calls it by the first `shown_size` bytes of `path` (the path up to it), or,
// with 0, as the output itself.
Step step(int folder_fd, const char* name, const char* path, std::size_t shown_size, bool make, int& next,
          Reason& why) {
  struct stat entry;
  if (::fstatat(folder_fd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT && make) {
      if (::mkdirat(folder_fd, name, 0777) == 0) return Step::MADE;
      if (errno == EEXIST) return Step::CHANGED;  // made by another since
    }
    why.system(errno);
    return Step::FAILED;
  }
  if (!S_ISLNK(entry.st_mode)) {
    next = ::openat(folder_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next >= 0) return Step::DONE;
    const int error = errno;
    if (error == ENOTDIR && ::fstatat(folder_fd, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode))
      return Step::CHANGED;  // made a link since it was looked at
    why.system(error);
    return Step::FAILED;
  }
  struct stat folder;
  if (::fstat(folder_fd, &folder) != 0) {
    why.system(errno);
    return Step::FAILED;
  }
  if (rules::planted(folder, entry)) {
    rules::refuse_planted(why, path, shown_size);
    return Step::FAILED;
  }
  next = ::openat(folder_fd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (next < 0) {
    if (errno == EACCES)
      rules::refused_walk(why);
    else
      why.system(errno);
    return Step::FAILED;
  }
  if (same_link(folder_fd, name, entry)) return Step::DONE;
  system::close_quietly(next);
  return Step::CHANGED;
}

}  // namespace

bool same_link(int folder_fd, const char* name, const struct stat& before) {
  struct stat now;
  return ::fstatat(folder_fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(now.st_mode) &&
         system::same_inode(now, before) && now.st_uid == before.st_uid &&
         now.st_ctim.tv_sec == before.st_ctim.tv_sec && now.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
}

int open_folder(const char* path, bool is_output, Reason& why, Made* made) {
  if (std::strlen(path) >= PATH_MAX) {
    why.system(ENAMETOOLONG);
    return -1;
  }
  int fd = ::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why.system(errno);
    return -1;
  }
  int walks_left = WALKS_MAX;
  bool made_last = false;  // the last name is a folder this walk made
  std::size_t at = 0;
  while (path[at] != '\0') {
    while (path[at] == '/') ++at;
    const std::size_t end = at + std::strcspn(path + at, "/");
    if (end == at) break;  // a '/' at the end
    char name[NAME_MAX + 1];
    if (end - at > NAME_MAX) {
      system::close_quietly(fd);
      why.system(ENAMETOOLONG);
      return -1;
    }
    std::memcpy(name, path + at, end - at);
    name[end - at] = '\0';
    const bool last = path[end + std::strspn(path + end, "/")] == '\0';
    if (std::strcmp(name, ".") == 0) {
      at = end;
      continue;
    }
    int next = -1;
    const bool output = is_output && last;
    const Step result = step(fd, name, path, output ? 0 : end, output, next, why);
    if (result == Step::FAILED) {
      system::close_quietly(fd);
      return -1;
    }
    made_last = result == Step::MADE || (made_last && result == Step::DONE);  // changed since: not known as ours
    if (result == Step::CHANGED || result == Step::MADE) {
      if (--walks_left == 0) {
        system::close_quietly(fd);
        why.add("kept changing while it was opened (").add(static_cast<std::uint64_t>(WALKS_MAX)).add(" walks)");
        return -1;
      }
      continue;  // the same name again
    }
    if (output && made_last && made != nullptr) {
      made->parent_fd = fd;  // the caller's now
      std::strcpy(made->name, name);
    } else {
      system::close_quietly(fd);
    }
    fd = next;
    at = end;
  }
  return fd;
}

}  // namespace reachback::files::walk

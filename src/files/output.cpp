// Files, output: the private temporary, and its commit under the final name: owner and
// mode, then the name and the rename with the cleanup signals blocked.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "files/output.h"
#include "files/pending.h"
#include "files/process.h"
#include "files/rules.h"
#include "files/signals.h"
#include "files/system.h"

namespace reachback::files {

namespace {

// Random names tried before a folder full of them is given up.
constexpr int NAME_ATTEMPTS_MAX = 100;
constexpr std::size_t RANDOM_CHARACTERS = 12;

// ".tmp-" and twelve characters that other users cannot foresee, from the kernel's
// random source (or, where it has none, from the clock, the process and a counter, well
// mixed). 17 characters: it fits wherever the final name fits.
void random_name(char* name) {
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[RANDOM_CHARACTERS];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static std::atomic<std::uint64_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t z = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                      (static_cast<std::uint64_t>(getpid()) << 17) ^ (++counter * 0x9E3779B97F4A7C15ull);
    for (unsigned char& byte : bytes) {
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      byte = static_cast<unsigned char>(z >> 56);
    }
  }
  std::memcpy(name, ".tmp-", 5);
  for (std::size_t k = 0; k < sizeof bytes; ++k) name[5 + k] = ALPHABET[bytes[k] % (sizeof ALPHABET - 1)];
  name[5 + RANDOM_CHARACTERS] = '\0';
}

}  // namespace

void Output::release() {
  system::close_quietly(folder_fd_);
  system::close_quietly(existing_fd_);
  direct_ = false;
  unnamed_ = false;
  existing_ = Identity{};
  folder_ = Identity{};
  base_[0] = '\0';
}

bool Output::open(Reason& why) {
  if (direct_) {
    if (fd_ >= 0) return true;  // opened when it was resolved
    why.system(EBADF);
    return false;
  }
  if (folder_fd_ < 0 || fd_ >= 0) {
    why.system(EBADF);
    return false;
  }
  // unnamed where the file system allows; it gets a name only for the rename
  if (system::proc_available()) {
    fd_ = ::openat(folder_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      unnamed_ = true;
      return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      why.system(errno);
      return false;
    }
  }
  return create_named(why);
}

// A named temporary, 0600, in a slot from before it exists until it is renamed.
bool Output::create_named(Reason& why) {
  const signals::Blocked blocked;
  const int slot = pending::claim(why);
  if (slot < 0) return false;
  char* name = pending::name_of(slot);
  for (int attempt = 0; attempt < NAME_ATTEMPTS_MAX; ++attempt) {
    random_name(name);
    fd_ = ::openat(folder_fd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) break;
    if (errno != EEXIST) break;
  }
  struct stat made;
  if (fd_ < 0 || ::fstat(fd_, &made) != 0) {
    why.system(errno);
    if (fd_ >= 0) ::unlinkat(folder_fd_, name, 0);
    system::close_quietly(fd_);
    pending::release(slot, false);
    return false;
  }
  pending::mark_ready(slot, folder_fd_, made);
  temporary_slot_ = slot;
  return true;
}

bool Output::write(const void* data, std::size_t size, Reason& why) {
  return system::write_all(fd_, static_cast<const char*>(data), size, why);
}

bool Output::write_whole(const void* data, std::size_t size, Reason& why) {
  return open(why) && write(data, size, why) && commit(why);
}

bool write_whole(const char* name, const void* data, std::size_t size, Reason& why) {
  Output output;
  return output.resolve(name, why) && output.write_whole(data, size, why);
}

// Owner, group and mode, now that the last byte is written: those of the file that is
// replaced, where the runner may set them, with only its permission bits; a new file,
// or one that replaces a link, a named pipe or a file still being made, gets 0666 less
// the umask, as fopen would give it. The kernel's rules for sticky folders are checked
// again on what the name holds now.
bool Output::take_owner_and_mode(Reason& why) {
  struct stat own, folder, replaced;
  if (::fstat(fd_, &own) != 0 || ::fstat(folder_fd_, &folder) != 0) {
    why.system(errno);
    return false;
  }
  mode_t mode = new_file_mode();
  if (::fstatat(folder_fd_, base_, &replaced, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!rules::may_replace(folder, replaced, why)) return false;
    if (S_ISREG(replaced.st_mode) && !system::looks_unmade(replaced)) {
      mode = replaced.st_mode & 0777;
      if ((replaced.st_uid != own.st_uid || replaced.st_gid != own.st_gid) &&
          ::fchown(fd_, replaced.st_uid, replaced.st_gid) != 0) {
        if (errno != EPERM) {
          why.system(errno);
          return false;
        }
        // not the owner: the group alone, where the runner belongs to it
        if (replaced.st_gid != own.st_gid && ::fchown(fd_, static_cast<uid_t>(-1), replaced.st_gid) != 0 &&
            errno != EPERM) {
          why.system(errno);
          return false;
        }
      }
    }
  } else if (errno != ENOENT) {
    why.system(errno);
    return false;
  }
  if (::fchmod(fd_, mode) != 0) {
    why.system(errno);
    return false;
  }
  return true;
}

// The unnamed temporary under `name` in its folder: by the descriptor itself where the
// kernel allows it (AT_EMPTY_PATH), else through /proc/self/fd, whose result is checked
// to be this very file.
bool Output::link_unnamed(const char* name, const struct stat& own, Reason& why) {
  if (::linkat(fd_, "", folder_fd_, name, AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT && errno != EPERM) {
    why.system(errno);
    return false;
  }
  char proc[40];
  system::proc_path(fd_, proc);
  if (::linkat(AT_FDCWD, proc, folder_fd_, name, AT_SYMLINK_FOLLOW) != 0) {
    why.system(errno);
    return false;
  }
  struct stat linked;
  if (::fstatat(folder_fd_, name, &linked, AT_SYMLINK_NOFOLLOW) == 0 && system::same_inode(linked, own)) return true;
  ::unlinkat(folder_fd_, name, 0);  // what a lying /proc linked under the random name
  why.add("/proc/self/fd does not lead to the file this process holds");
  return false;
}

// The complete temporary under its final name. A failure of the file system that shows
// only at close shows first (for an unnamed one, on the close of a copy of its
// descriptor: the flush runs on every close). Then, with the cleanup signals blocked:
//  - an unnamed temporary where the name holds nothing is linked under it directly, by
//    its descriptor (AT_EMPTY_PATH): no name of its own ever exists;
//  - else it is linked under a random name and renamed at once, the two calls side by
//    side. A rename that replaces a plain file makes ext4 write out the new file's
//    delayed blocks first (auto_da_alloc), and a SIGKILL in that time left the random
//    name; that writeback is started before the link instead (it would be anyway).
bool Output::name_and_rename(Reason& why) {
  struct stat own, replaced;
  if (::fstat(fd_, &own) != 0) {
    why.system(errno);
    return false;
  }
  const bool replacing = ::fstatat(folder_fd_, base_, &replaced, AT_SYMLINK_NOFOLLOW) == 0;
  if (replacing && S_ISREG(replaced.st_mode))
    (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);  // a failure here changes nothing
  const int closing = unnamed_ ? ::dup(fd_) : fd_;
  if (!unnamed_) fd_ = -1;
  if (closing < 0 || ::close(closing) != 0) {
    why.system(errno);
    return false;
  }
  const signals::Blocked blocked;
  if (unnamed_ && !replacing && ::linkat(fd_, "", folder_fd_, base_, AT_EMPTY_PATH) == 0) {
    pending::release(placeholder_slot_, false);  // one another run's rename took away since
    placeholder_slot_ = -1;
    return true;
  }
  if (unnamed_ && !link_under_random_name(own, why)) return false;
  if (::renameat(folder_fd_, pending::name_of(temporary_slot_), folder_fd_, base_) != 0) {
    why.system(errno);
    return false;
  }
  pending::release(temporary_slot_, false);
  pending::release(placeholder_slot_, false);  // the rename replaced it
  temporary_slot_ = placeholder_slot_ = -1;
  return true;
}

// With the signals blocked: the unnamed temporary linked under a random name, in a slot.
bool Output::link_under_random_name(const struct stat& own, Reason& why) {
  const int slot = pending::claim(why);
  if (slot < 0) return false;
  char* name = pending::name_of(slot);
  bool linked = false;
  for (int attempt = 0; attempt < NAME_ATTEMPTS_MAX && !linked; ++attempt) {
    random_name(name);
    linked = link_unnamed(name, own, why);
    if (!linked && why.error() != EEXIST) break;
    if (!linked) why.clear();
  }
  if (!linked) {
    pending::release(slot, false);
    return false;
  }
  pending::mark_ready(slot, folder_fd_, own);
  temporary_slot_ = slot;
  unnamed_ = false;
  return true;
}

bool Output::commit(Reason& why) {
  if (direct_) {
    const int fd = fd_;
    fd_ = -1;
    const bool closed = fd >= 0 && ::close(fd) == 0;
    if (!closed) why.system(fd >= 0 ? errno : EBADF);
    release();
    return closed;
  }
  if (fd_ < 0 || folder_fd_ < 0) {
    why.system(EBADF);
    return false;
  }
  if (!take_owner_and_mode(why) || !name_and_rename(why)) {
    discard();
    release();
    return false;
  }
  system::close_quietly(fd_);  // an unnamed temporary's descriptor, now that it is in place
  release();
  return true;
}

void Output::discard() {
  system::close_quietly(fd_);  // an unnamed temporary vanishes with its descriptor
  const signals::Blocked blocked;
  pending::release(temporary_slot_, true);
  pending::release(placeholder_slot_, true);
  temporary_slot_ = placeholder_slot_ = -1;
  unnamed_ = false;
}

}  // namespace reachback::files

#include "files/files.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace reachback::files {

namespace {

// A read or write request never asks for more than this; the system may cut it anyway.
constexpr std::size_t IO_CHUNK_MAX = std::size_t{1} << 30;

std::size_t copy_text(char* out, std::size_t capacity, std::size_t used, const char* text) {
  while (*text != '\0' && used + 1 < capacity) out[used++] = *text++;
  out[used] = '\0';
  return used;
}

// Decimal digits of a number, at the end of `text`.
const char* decimal(std::uint64_t number, char (&text)[24]) {
  char* out = text + sizeof text - 1;
  *out = '\0';
  do *--out = static_cast<char>('0' + number % 10);
  while ((number /= 10) != 0);
  return out;
}

// All of `size` bytes to a descriptor, however the system cuts the writes.
bool write_fd(int fd, const char* data, std::size_t size, Reason& why);

}  // namespace

// ---- Reasons

Reason& Reason::system(int error) {
  error_ = error;
  // strerror of a known errno is a constant text; nothing is allocated
  return add(error != 0 ? std::strerror(error) : "unknown error");
}

Reason& Reason::add(const char* text) {
  size_ = copy_text(text_, CAPACITY, size_, text);
  return *this;
}

Reason& Reason::add(std::uint64_t number) {
  char text[24];
  return add(decimal(number, text));
}

void print_failure(const char* program, const char* what, const char* reason) {
  char line[512];
  std::size_t used = 0;
  for (const char* part : {program, ": ", what, ": ", reason}) used = copy_text(line, sizeof line - 1, used, part);
  line[used++] = '\n';
  // one write, so that the line is not torn by other writers; nothing to do if it fails
  const ssize_t written = ::write(STDERR_FILENO, line, used);
  (void)written;
}

[[noreturn]] void fail(const char* program, int status, const char* what, const char* reason) {
  discard_pending();
  print_failure(program, what, reason);
  // _exit: nothing still buffered may reach standard output after a failure
  _exit(status);
}

[[noreturn]] void refuse(const char* program, int status, const char* what, const char* other) {
  char reason[PATH_MAX + 64];  // room for any path
  std::size_t used = 0;
  for (const char* part : {"is the same file as ", other, "; refusing to overwrite it"})
    used = copy_text(reason, sizeof reason, used, part);
  fail(program, status, what, reason);
}

namespace {

bool write_fd(int fd, const char* data, std::size_t size, Reason& why) {
  while (size != 0) {
    const ssize_t count = ::write(fd, data, size < IO_CHUNK_MAX ? size : IO_CHUNK_MAX);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // a descriptor that its creator set non-blocking, and full: wait until it drains
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, -1) < 0 && errno != EINTR) {
        why.system(errno);
        return false;
      }
      continue;
    }
    if (count < 0) {
      why.system(errno);
      return false;
    }
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

// ---- Pending named temporaries

// The named temporary files not yet renamed into place, for the signal handler: the
// folder they are in and their name there. A slot is claimed (FILLING) before it is
// written and marked READY after, so a handler on any thread never sees half a name.
constexpr int SLOT_FREE = 0, SLOT_FILLING = 1, SLOT_READY = 2;
constexpr int SLOT_COUNT = PENDING_OUTPUTS_MAX;
constexpr std::size_t TEMPORARY_NAME_SIZE = 18;  // ".tmp-" + 12 random characters
struct Slot {
  std::atomic<int> state;
  int folder_fd;
  char name[TEMPORARY_NAME_SIZE];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
Slot slots[SLOT_COUNT];

constexpr int CLEANUP_SIGNALS[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGXCPU,
                                   SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2};

mode_t process_umask = 022;

extern "C" void on_cleanup_signal(int signal_number) {
  const int saved_errno = errno;
  discard_pending();
  // end as the signal would have: default action, raised again once the handler returns
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

// Twelve characters that other users cannot foresee, from the kernel's random source (or,
// where it has none, from the clock, the process and a counter, well mixed).
void random_name(char (&name)[TEMPORARY_NAME_SIZE]) {
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[12];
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
  name[TEMPORARY_NAME_SIZE - 1] = '\0';
}

int claim_slot(int folder_fd) {
  for (int k = 0; k < SLOT_COUNT; ++k) {
    int expected = SLOT_FREE;
    if (slots[k].state.compare_exchange_strong(expected, SLOT_FILLING)) {
      slots[k].folder_fd = folder_fd;
      return k;
    }
  }
  return -1;
}

// Claims a slot and gives a file a random name in `folder_fd` there: `make(name)` makes
// it under that name, false with errno set when it cannot; a name that exists already is
// tried again with another. The slot, READY, or -1 with `why` set.
template <typename Make>
int named_in_slot(int folder_fd, Make&& make, Reason& why) {
  const int slot = claim_slot(folder_fd);
  if (slot < 0) {
    why.add("too many outputs open at once");
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    random_name(slots[slot].name);
    if (make(slots[slot].name)) {
      slots[slot].state.store(SLOT_READY);
      return slot;
    }
    if (errno != EEXIST) break;
  }
  why.system(errno);
  slots[slot].state.store(SLOT_FREE);
  return -1;
}

void release_slot(int slot, bool remove) {
  if (slot < 0) return;
  int expected = SLOT_READY;
  // the handler may have taken it already; then it removed the file too
  if (slots[slot].state.compare_exchange_strong(expected, SLOT_FILLING) && remove)
    ::unlinkat(slots[slot].folder_fd, slots[slot].name, 0);
  slots[slot].state.store(SLOT_FREE);
}

}  // namespace

// ---- Process set-up

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // the lowest free descriptor is the closed one
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      ::close(opened);
    }
  }

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);

  struct sigaction cleanup {};
  cleanup.sa_handler = on_cleanup_signal;
  sigemptyset(&cleanup.sa_mask);
  for (int signal_number : CLEANUP_SIGNALS) sigaddset(&cleanup.sa_mask, signal_number);
  for (int signal_number : CLEANUP_SIGNALS) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    if (current.sa_handler != SIG_IGN) sigaction(signal_number, &cleanup, nullptr);
  }

  process_umask = ::umask(0);
  ::umask(process_umask);
}

void discard_pending() {
  for (Slot& slot : slots) {
    int expected = SLOT_READY;
    if (!slot.state.compare_exchange_strong(expected, SLOT_FILLING)) continue;
    ::unlinkat(slot.folder_fd, slot.name, 0);
    slot.state.store(SLOT_FREE);
  }
}

// ---- Identity

namespace {

Identity identity_from(const struct stat& status) {
  Identity identity;
  identity.exists = true;
  identity.regular = S_ISREG(status.st_mode);
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  return identity;
}

}  // namespace

Identity identity_of_path(const char* path) {
  struct stat status;
  return ::stat(path, &status) == 0 ? identity_from(status) : Identity{};
}

Identity identity_of_descriptor(int fd) {
  struct stat status;
  return ::fstat(fd, &status) == 0 ? identity_from(status) : Identity{};
}

// ---- Input

bool Input::open(const char* path, Reason& why) {
  close();
  // O_NONBLOCK: a named pipe put in the file's place must not wait for a writer
  fd_ = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    why.system(errno);
    return false;
  }
  struct stat status;
  if (::fstat(fd_, &status) != 0) {
    why.system(errno);
    close();
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    why.add("not a regular file");
    close();
    return false;
  }
  identity_ = identity_from(status);
  // the size of a plain file is the position at its end; read_all checks that it ends there
  size_ = static_cast<std::uint64_t>(status.st_size);
  if (size_ > INPUT_SIZE_MAX) {
    why.add("too large (").add(size_).add(" bytes; at most ").add(INPUT_SIZE_MAX).add(" can be coded)");
    close();
    return false;
  }
  return true;
}

bool Input::read_all(std::uint8_t* buffer, Reason& why) {
  std::uint64_t got = 0;
  while (got < size_) {
    const std::uint64_t left = size_ - got;
    const ssize_t count = ::read(fd_, buffer + got, left < IO_CHUNK_MAX ? static_cast<std::size_t>(left) : IO_CHUNK_MAX);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      why.system(errno);
      return false;
    }
    if (count == 0) {
      why.add("read ").add(got).add(" of ").add(size_).add(" bytes");
      return false;
    }
    got += static_cast<std::uint64_t>(count);
  }
  // the measured bytes are in; the file must end here
  char extra;
  ssize_t count;
  do count = ::read(fd_, &extra, 1);
  while (count < 0 && errno == EINTR);
  if (count < 0) {
    why.system(errno);
    return false;
  }
  if (count != 0) {
    why.add("changed while it was read (it holds more than the ").add(size_).add(" bytes measured)");
    return false;
  }
  return true;
}

void Input::close() {
  if (fd_ >= 0) ::close(fd_);  // read-only: nothing can be lost here
  fd_ = -1;
}

// ---- Output

namespace {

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

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// "/proc/self/fd/N": the kernel's own name for what descriptor N holds.
void proc_path(int fd, char (&path)[40]) {
  char digits[24];
  std::strcpy(path, "/proc/self/fd/");
  std::strcat(path, decimal(static_cast<std::uint64_t>(fd), digits));
}

bool proc_available() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

// A name that a folder can hold for a file: not empty, not "." or "..".
bool file_name_fits(const char* base, Reason& why) {
  if (base[0] == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
    why.system(EISDIR);
    return false;
  }
  if (std::strlen(base) > NAME_MAX) {
    why.system(ENAMETOOLONG);
    return false;
  }
  return true;
}

// The folder of `path`, opened by the kernel's walk of it, and the last name.
bool open_folder_of(const char* path, int& folder_fd, char (&base)[256], Identity& folder, Reason& why) {
  char folder_path[PATH_MAX];
  if (std::strlen(path) >= PATH_MAX) {
    why.system(ENAMETOOLONG);
    return false;
  }
  const char* name = split_path(path, folder_path);
  if (!file_name_fits(name, why)) return false;
  const int fd = ::open(folder_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why.system(errno);
    return false;
  }
  close_fd(folder_fd);
  folder_fd = fd;
  std::strcpy(base, name);
  folder = identity_of_descriptor(fd);
  return true;
}

}  // namespace

void Output::release() {
  close_fd(folder_fd_);
  close_fd(target_fd_);
  direct_ = false;
  unnamed_ = false;
  existing_ = Identity{};
  folder_ = Identity{};
  base_[0] = '\0';
}

bool Output::resolve(const char* name, Reason& why) {
  discard();
  release();
  if (name[0] == '\0') {
    why.system(ENOENT);
    return false;
  }
  struct stat named;
  const bool is_link = ::lstat(name, &named) == 0 && S_ISLNK(named.st_mode);
  // the kernel's own walk of the name, links and all
  const int target = ::open(name, O_PATH | O_CLOEXEC);
  if (target >= 0) {
    target_fd_ = target;
    struct stat status;
    if (::fstat(target, &status) != 0) {
      why.system(errno);
      release();
      return false;
    }
    if (S_ISDIR(status.st_mode)) {
      why.system(EISDIR);
      release();
      return false;
    }
    existing_ = identity_from(status);
    if (!S_ISREG(status.st_mode)) {
      direct_ = true;
      return true;
    }
    // where the walk led: the name itself, or what the kernel says the descriptor holds
    char led[PATH_MAX];
    const char* path = name;
    if (is_link) {
      char proc[40];
      proc_path(target, proc);
      const ssize_t length = ::readlink(proc, led, sizeof led - 1);
      if (length < 0) {
        why.add("cannot tell where the link leads (no /proc/self/fd)");
        release();
        return false;
      }
      led[length] = '\0';
      path = led;
    }
    if (!open_folder_of(path, folder_fd_, base_, folder_, why)) {
      release();
      return false;
    }
    // the folder must hold that very file under that name now
    struct stat there;
    if (::fstatat(folder_fd_, base_, &there, AT_SYMLINK_NOFOLLOW) != 0 || there.st_dev != status.st_dev ||
        there.st_ino != status.st_ino) {
      why.add("changed while it was opened");
      release();
      return false;
    }
    return true;
  }
  if (errno != ENOENT) {
    why.system(errno);  // the kernel refused the walk: a protected link, a loop, ...
    return false;
  }
  // nothing at the end of the walk; for a plain name, a new file in its folder
  if (!is_link) {
    if (open_folder_of(name, folder_fd_, base_, folder_, why)) return true;
    release();
    return false;
  }
  // A link to nothing. The kernel followed every link on the way (it refused none, or it
  // would have said so), and stopped where a name is missing: read that walk's links hop
  // by hop, each from its own folder, with the kernel walking every folder part.
  if (!open_folder_of(name, folder_fd_, base_, folder_, why)) {
    release();
    return false;
  }
  for (int hop = 0; hop < 40; ++hop) {
    char text[PATH_MAX];
    const ssize_t length = ::readlinkat(folder_fd_, base_, text, sizeof text - 1);
    if (length < 0) {
      why.add("changed while it was opened");
      release();
      return false;
    }
    text[length] = '\0';
    char folder_part[PATH_MAX];
    const char* next = split_path(text, folder_part);
    if (!file_name_fits(next, why)) {
      release();
      return false;
    }
    const int folder = ::openat(folder_fd_, folder_part, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
      why.system(errno);
      release();
      return false;
    }
    close_fd(folder_fd_);
    folder_fd_ = folder;
    std::strcpy(base_, next);
    folder_ = identity_of_descriptor(folder);
    struct stat there;
    if (::fstatat(folder_fd_, base_, &there, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return true;  // the file the link will make
      why.system(errno);
      release();
      return false;
    }
    if (!S_ISLNK(there.st_mode)) {
      why.add("changed while it was opened");
      release();
      return false;
    }
  }
  why.system(ELOOP);
  release();
  return false;
}

bool Output::same_destination(const Output& other) const {
  if (direct_ || other.direct_ || folder_fd_ < 0 || other.folder_fd_ < 0) return false;
  if (same_regular_file(existing_, other.existing_)) return true;  // hard links too
  return folder_ == other.folder_ && std::strcmp(base_, other.base_) == 0;
}

bool Output::open(Reason& why) {
  if (folder_fd_ < 0 && !direct_) {
    why.system(EBADF);
    return false;
  }
  if (direct_) {
    // a device or a named pipe: the very file the walk reached, reopened for writing.
    // O_NONBLOCK: a named pipe with no reader fails at once instead of waiting for one
    char proc[40];
    proc_path(target_fd_, proc);
    fd_ = ::open(proc, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      struct stat status;
      if (errno == ENXIO && ::fstat(target_fd_, &status) == 0 && S_ISFIFO(status.st_mode))
        why.add("a named pipe with no reader");
      else
        why.system(errno);
      return false;
    }
    // from here on writes may wait for the reader, as any write to a pipe does
    const int flags = fcntl(fd_, F_GETFL);
    if (flags != -1) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    return true;
  }
  // a private temporary: unnamed where the file system allows, else under a random name
  if (proc_available()) {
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
  slot_ = named_in_slot(
      folder_fd_,
      [&](const char* name) {
        fd_ = ::openat(folder_fd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd_ >= 0;
      },
      why);
  return slot_ >= 0;
}

bool Output::write(const void* data, std::size_t size, Reason& why) {
  return write_fd(fd_, static_cast<const char*>(data), size, why);
}

bool Output::write_whole(const void* data, std::size_t size, Reason& why) {
  return open(why) && write(data, size, why) && commit(why);
}

bool write_whole(const char* name, const void* data, std::size_t size, Reason& why) {
  Output output;
  return output.resolve(name, why) && output.write_whole(data, size, why);
}

bool Output::commit(Reason& why) {
  if (direct_) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      why.system(errno);
      release();
      return false;
    }
    release();
    return true;
  }
  auto fail = [&](int error) {
    why.system(error);
    discard();
    release();
    return false;
  };
  // Owner, group and mode, now that the last byte is written: those of the file that is
  // replaced, where the runner may set them, with only its permission bits; a new file
  // gets 0666 less the umask, as fopen would give it.
  struct stat replaced, own;
  if (::fstat(fd_, &own) != 0) return fail(errno);
  mode_t mode = 0666 & ~process_umask;
  if (::fstatat(folder_fd_, base_, &replaced, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(replaced.st_mode)) {
    mode = replaced.st_mode & 0777;
    if (replaced.st_uid != own.st_uid || replaced.st_gid != own.st_gid) {
      if (::fchown(fd_, replaced.st_uid, replaced.st_gid) != 0) {
        if (errno != EPERM) return fail(errno);
        if (replaced.st_gid != own.st_gid && ::fchown(fd_, static_cast<uid_t>(-1), replaced.st_gid) != 0 &&
            errno != EPERM)
          return fail(errno);
      }
    }
  }
  if (::fchmod(fd_, mode) != 0) return fail(errno);

  if (unnamed_) {
    // a name of its own for the complete file, for the rename; the handler removes it
    char proc[40];
    proc_path(fd_, proc);
    slot_ = named_in_slot(
        folder_fd_,
        [&](const char* name) { return ::linkat(AT_FDCWD, proc, folder_fd_, name, AT_SYMLINK_FOLLOW) == 0; }, why);
    if (slot_ < 0) {
      discard();
      release();
      return false;
    }
    unnamed_ = false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(errno);
  if (::renameat(folder_fd_, slots[slot_].name, folder_fd_, base_) != 0) return fail(errno);
  release_slot(slot_, false);
  slot_ = -1;
  release();
  return true;
}

void Output::discard() {
  close_fd(fd_);  // an unnamed temporary vanishes with its descriptor
  release_slot(slot_, true);
  slot_ = -1;
  unnamed_ = false;
}

// ---- Standard output

namespace {

constexpr std::size_t STDOUT_BUFFER_SIZE = std::size_t{1} << 16;
char stdout_buffer[STDOUT_BUFFER_SIZE];
std::size_t stdout_used = 0;

}  // namespace

void prepare_stdout() {
#if defined(F_SETPIPE_SZ)
  struct stat status;
  // fewer, larger writes into a pipe; where the system refuses, the default stays
  if (::fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode))
    (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif
}

bool write_stdout(const char* data, std::size_t size, Reason& why) {
  if (STDOUT_BUFFER_SIZE - stdout_used < size) {
    if (!flush_stdout(why)) return false;
    if (size >= STDOUT_BUFFER_SIZE) return write_fd(STDOUT_FILENO, data, size, why);
  }
  std::memcpy(stdout_buffer + stdout_used, data, size);
  stdout_used += size;
  return true;
}

bool flush_stdout(Reason& why) {
  const std::size_t used = stdout_used;
  stdout_used = 0;
  return write_fd(STDOUT_FILENO, stdout_buffer, used, why);
}

bool close_stdout(Reason& why) {
  if (!flush_stdout(why)) return false;
  if (::close(STDOUT_FILENO) != 0) {
    why.system(errno);
    return false;
  }
  return true;
}

void write_stdout_or_fail(const char* program, int status, const char* data, std::size_t size) {
  Reason why;
  if (!write_stdout(data, size, why) || !flush_stdout(why)) fail(program, status, "standard output", why.text());
}

void close_stdout_or_fail(const char* program, int status) {
  Reason why;
  if (!close_stdout(why)) fail(program, status, "standard output", why.text());
}

}  // namespace reachback::files

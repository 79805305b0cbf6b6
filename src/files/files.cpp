#include "files/files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

bool write_fd(int fd, const char* data, std::size_t size, Reason& why) {
  while (size != 0) {
    const ssize_t count = ::write(fd, data, size < IO_CHUNK_MAX ? size : IO_CHUNK_MAX);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      why.system(errno);
      return false;
    }
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

// ---- Process set-up

void guard_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // the lowest free descriptor is the closed one
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      ::close(opened);
    }
  }
}

namespace {

// ---- Pending temporary files

// Paths of the temporary files not yet renamed into place, for the signal handler.
// A slot is filled while SIGINT, SIGTERM and SIGHUP are blocked, so the handler never
// sees half a path.
constexpr int SLOT_COUNT = 4;
struct Slot {
  volatile sig_atomic_t used;
  char path[PATH_MAX];        // the temporary file
  char final_path[PATH_MAX];  // where it goes once complete
};
Slot slots[SLOT_COUNT];

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : CLEANUP_SIGNALS) sigaddset(&set, signal_number);
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_;
};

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

}  // namespace

void install_signal_handlers() {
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
    // a signal that the caller's shell ignores (nohup, a background job) stays ignored
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    if (current.sa_handler != SIG_IGN) sigaction(signal_number, &cleanup, nullptr);
  }
}

void discard_pending() {
  for (Slot& slot : slots) {
    if (slot.used == 0) continue;
    ::unlink(slot.path);
    slot.used = 0;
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

// dirname and basename of a path without a trailing slash: "a/b/c" -> "a/b", "c";
// "c" -> ".", "c"; "/c" -> "/", "c".
void split_path(const char* path, char* folder, const char** base) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(folder, ".");
    *base = path;
    return;
  }
  const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  *base = slash + 1;
}

// Follows links from `name` to the file they end at, which need not exist yet.
// `target` gets its path; `status` its lstat when it exists.
bool resolve_links(const char* name, char (&target)[PATH_MAX], struct stat& status, bool& exists, Reason& why) {
  if (std::strlen(name) >= PATH_MAX) {
    why.system(ENAMETOOLONG);
    return false;
  }
  std::strcpy(target, name);
  for (int hop = 0; hop <= 40; ++hop) {
    if (::lstat(target, &status) != 0) {
      if (errno != ENOENT) {
        why.system(errno);
        return false;
      }
      exists = false;
      return true;
    }
    if (!S_ISLNK(status.st_mode)) {
      exists = true;
      return true;
    }
    char link[PATH_MAX];
    const ssize_t length = ::readlink(target, link, sizeof link - 1);
    if (length < 0) {
      why.system(errno);
      return false;
    }
    link[length] = '\0';
    if (link[0] == '/') {
      std::strcpy(target, link);
      continue;
    }
    // a relative link is relative to the folder that holds it
    char folder[PATH_MAX];
    const char* base = nullptr;
    split_path(target, folder, &base);
    const std::size_t folder_length = std::strlen(folder);
    if (folder_length + 1 + static_cast<std::size_t>(length) >= PATH_MAX) {
      why.system(ENAMETOOLONG);
      return false;
    }
    std::memcpy(target, folder, folder_length);
    target[folder_length] = '/';
    std::memcpy(target + folder_length + 1, link, static_cast<std::size_t>(length) + 1);
  }
  why.system(ELOOP);
  return false;
}

// Creates a new temporary file beside `target` and records it in a free slot.
int create_temporary(const char* target, int& slot_index, Reason& why) {
  char folder[PATH_MAX];
  const char* base = nullptr;
  split_path(target, folder, &base);
  static unsigned serial = 0;
  char pid_text[24], serial_text[24];
  const char* pid = decimal(static_cast<std::uint64_t>(getpid()), pid_text);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // FOLDER/.BASE.tmp-PID-SERIAL: hidden, and named after the file it becomes
    char path[PATH_MAX];
    std::size_t used = 0;
    for (const char* part : {std::strcmp(folder, "/") == 0 ? "" : static_cast<const char*>(folder), "/.", base,
                             ".tmp-", pid, "-", decimal(serial++, serial_text)})
      used = copy_text(path, sizeof path, used, part);
    if (used + 1 >= sizeof path) {
      why.system(ENAMETOOLONG);
      return -1;
    }

    const SignalBlock block;  // the slot and the file appear together for the handler
    int free_slot = -1;
    for (int k = 0; k < SLOT_COUNT && free_slot < 0; ++k)
      if (slots[k].used == 0) free_slot = k;
    if (free_slot < 0) {
      why.add("too many outputs open at once");
      return -1;
    }
    // 0666 less the umask, as fopen would create it
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      why.system(errno);
      return -1;
    }
    std::strcpy(slots[free_slot].path, path);
    std::strcpy(slots[free_slot].final_path, target);
    slots[free_slot].used = 1;
    slot_index = free_slot;
    return fd;
  }
  why.system(EEXIST);
  return -1;
}

}  // namespace

bool Output::open(const char* name, Reason& why) {
  discard();
  char target[PATH_MAX];
  struct stat status;
  bool exists = false;
  if (!resolve_links(name, target, status, exists, why)) return false;

  if (exists && !S_ISREG(status.st_mode)) {
    // a device or a named pipe: written directly, as it has no contents to keep.
    // O_NONBLOCK: a named pipe with no reader fails at once instead of waiting for one
    fd_ = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      if (errno == ENXIO && S_ISFIFO(status.st_mode))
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

  fd_ = create_temporary(target, slot_, why);
  if (fd_ < 0) return false;
  // a file that is replaced keeps its permissions
  if (exists && ::fchmod(fd_, status.st_mode & 07777) != 0) {
    why.system(errno);
    discard();
    return false;
  }
  return true;
}

bool Output::write(const void* data, std::size_t size, Reason& why) {
  return write_fd(fd_, static_cast<const char*>(data), size, why);
}

bool write_whole(const char* name, const void* data, std::size_t size, Reason& why) {
  Output output;
  return output.open(name, why) && output.write(data, size, why) && output.commit(why);
}

bool Output::commit(Reason& why) {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    why.system(errno);
    discard();
    return false;
  }
  if (slot_ >= 0) {
    if (::rename(slots[slot_].path, slots[slot_].final_path) != 0) {
      why.system(errno);
      discard();
      return false;
    }
    const SignalBlock block;
    slots[slot_].used = 0;
    slot_ = -1;
  }
  return true;
}

void Output::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (slot_ >= 0) {
    const SignalBlock block;
    if (slots[slot_].used != 0) ::unlink(slots[slot_].path);
    slots[slot_].used = 0;
    slot_ = -1;
  }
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

bool write_stdout_and_close(const char* data, std::size_t size, Reason& why) {
  return write_stdout(data, size, why) && close_stdout(why);
}

bool close_stdout(Reason& why) {
  if (!flush_stdout(why)) return false;
  if (::close(STDOUT_FILENO) != 0) {
    why.system(errno);
    return false;
  }
  return true;
}

}  // namespace reachback::files

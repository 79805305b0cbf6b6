// Fault injection for the end-to-end tests, loaded with LD_PRELOAD. Each fault is set by
// one environment variable; without them the shim changes nothing.
//
//   FAULT_MALLOC_FAIL_FROM=N      malloc, calloc and realloc return NULL from their Nth
//                                 call on (all calls counted, from process start)
//   FAULT_GROW_AT_MALLOC=SIZE:P   at the first malloc of exactly SIZE bytes, append a few
//                                 bytes to the file P (the input grows while it is read)
//   FAULT_FIFO_AT_OPEN=P          when P is opened by exactly that name, it is first
//                                 replaced by a named pipe (the name was checked earlier)
//   FAULT_OPEN_ERRNO=P:E          opening P by exactly that name fails with errno E
//   FAULT_WRITE_ERRNO=WHERE:E     write() to WHERE fails with errno E, writing nothing: WHERE
//                                 is a descriptor's number, or a text that the path of
//                                 the descriptor (as /proc/self/fd shows it) holds, so
//                                 that an output's temporary is named by its folder
//   FAULT_CLOSE_ERRNO=WHERE:E     close() of WHERE (the same) closes it, then fails with
//                                 errno E
//   FAULT_NO_TMPFILE=1            openat with O_TMPFILE fails with EOPNOTSUPP, as on a file
//                                 system without unnamed temporary files
//   FAULT_NO_EMPTY_PATH_LINK=1    linkat with AT_EMPTY_PATH fails with ENOENT, as for a
//                                 process without CAP_DAC_READ_SEARCH on older kernels
//   FAULT_HIDE_DURING_WALK=N      while open or openat walks name N following links (O_PATH without
//                                 O_NOFOLLOW), N is renamed to "N.hidden" and back after:
//                                 a link that is gone exactly while the program's walk
//                                 looks at it, as an attacker with a debugger makes it
//   FAULT_AT_GETCHAR=F            reading standard input (getc, getchar) makes fault F of
//                                 faults.h (null, divide, trap, bus, stack, abort) instead
//
// Plain C underneath: no C++ runtime, nothing allocated, nothing static to construct.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/faults.h"

extern "C" {

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);

}  // extern "C"

namespace {

long malloc_calls = 0;
bool grown = false;

long number_after(const char* text, char separator) {
  const char* at = strchr(text, separator);
  return at != nullptr ? strtol(at + 1, nullptr, 10) : 0;
}

// Whether `name` is the path before the ':' of a "P:VALUE" setting.
bool names_path(const char* setting, const char* name) {
  const char* colon = strrchr(setting, ':');
  const size_t length = colon != nullptr ? static_cast<size_t>(colon - setting) : strlen(setting);
  return strlen(name) == length && strncmp(setting, name, length) == 0;
}

bool malloc_fails() {
  ++malloc_calls;
  const char* from = getenv("FAULT_MALLOC_FAIL_FROM");
  return from != nullptr && malloc_calls >= strtol(from, nullptr, 10);
}

void grow_if_asked(size_t size) {
  const char* setting = getenv("FAULT_GROW_AT_MALLOC");
  if (setting == nullptr || grown || static_cast<long>(size) != strtol(setting, nullptr, 10)) return;
  grown = true;
  const char* path = strchr(setting, ':');
  if (path == nullptr) return;
  const int fd = open(path + 1, O_WRONLY | O_APPEND);
  if (fd < 0) return;
  const ssize_t written = write(fd, "more", 4);
  (void)written;
  close(fd);
}

// Whether descriptor `fd` is the one a "WHERE:E" setting names: by its number, or by a
// text that its path holds.
bool names_descriptor(const char* setting, int fd) {
  const char* colon = strrchr(setting, ':');
  const size_t length = colon != nullptr ? static_cast<size_t>(colon - setting) : strlen(setting);
  if (length == 0) return false;
  if (strspn(setting, "0123456789") >= length) return strtol(setting, nullptr, 10) == fd;
  char link[32], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t size = readlink(link, path, sizeof path);
  return size > 0 && memmem(path, static_cast<size_t>(size), setting, length) != nullptr;
}

// Runs before a file is opened by `name`; false when the open is to fail with errno set.
bool before_open(const char* name) {
  const char* fifo = getenv("FAULT_FIFO_AT_OPEN");
  if (fifo != nullptr && strcmp(fifo, name) == 0) {
    unlink(name);
    mkfifo(name, 0644);
  }
  const char* failing = getenv("FAULT_OPEN_ERRNO");
  if (failing != nullptr && names_path(failing, name)) {
    errno = static_cast<int>(number_after(failing, ':'));
    return false;
  }
  return true;
}

template <typename F>
F next(const char* symbol) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  if (malloc_fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  grow_if_asked(size);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (malloc_fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  if (malloc_fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(block, size);
}

void free(void* block) { __libc_free(block); }

// Runs around an open or openat of `name` in `folder`: hides it while a walk follows it.
struct HiddenDuringWalk {
  HiddenDuringWalk(int folder, const char* name, int flags) : folder_(folder) {
    const char* hide = getenv("FAULT_HIDE_DURING_WALK");
    if (hide == nullptr || strcmp(hide, name) != 0 || (flags & O_PATH) == 0 || (flags & O_NOFOLLOW) != 0) return;
    const size_t length = strlen(name);
    if (length + sizeof ".hidden" > sizeof hidden_) return;
    memcpy(hidden_, name, length);
    memcpy(hidden_ + length, ".hidden", sizeof ".hidden");
    name_ = name;
    if (renameat(folder_, name_, folder_, hidden_) != 0) name_ = nullptr;
  }
  ~HiddenDuringWalk() {
    if (name_ != nullptr) renameat(folder_, hidden_, folder_, name_);
  }
  int folder_;
  const char* name_ = nullptr;
  char hidden_[256];
};

// The mode argument of open() comes only with O_CREAT.
#define OPEN_THROUGH(symbol)                                              \
  mode_t mode = 0;                                                        \
  if ((flags & O_CREAT) != 0) {                                           \
    va_list args;                                                         \
    va_start(args, flags);                                                \
    mode = static_cast<mode_t>(va_arg(args, int));                        \
    va_end(args);                                                         \
  }                                                                       \
  if (!before_open(name)) return -1;                                      \
  return next<int (*)(const char*, int, ...)>(symbol)(name, flags, mode)

int open(const char* name, int flags, ...) {
  const HiddenDuringWalk hidden(AT_FDCWD, name, flags);
  OPEN_THROUGH("open");
}
int open64(const char* name, int flags, ...) {
  const HiddenDuringWalk hidden(AT_FDCWD, name, flags);
  OPEN_THROUGH("open64");
}

#define OPENAT_THROUGH(symbol)                                                         \
  mode_t mode = 0;                                                                     \
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {                    \
    va_list args;                                                                      \
    va_start(args, flags);                                                             \
    mode = static_cast<mode_t>(va_arg(args, int));                                     \
    va_end(args);                                                                      \
  }                                                                                    \
  if ((flags & O_TMPFILE) == O_TMPFILE && getenv("FAULT_NO_TMPFILE") != nullptr) {     \
    errno = EOPNOTSUPP;                                                                \
    return -1;                                                                         \
  }                                                                                    \
  return next<int (*)(int, const char*, int, ...)>(symbol)(folder, name, flags, mode)

int openat(int folder, const char* name, int flags, ...) {
  const HiddenDuringWalk hidden(folder, name, flags);
  OPENAT_THROUGH("openat");
}
int openat64(int folder, const char* name, int flags, ...) {
  const HiddenDuringWalk hidden(folder, name, flags);
  OPENAT_THROUGH("openat64");
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  if ((flags & AT_EMPTY_PATH) != 0 && getenv("FAULT_NO_EMPTY_PATH_LINK") != nullptr) {
    errno = ENOENT;
    return -1;
  }
  return next<int (*)(int, const char*, int, const char*, int)>("linkat")(from_folder, from, to_folder, to, flags);
}

FILE* fopen(const char* name, const char* mode) {
  if (!before_open(name)) return nullptr;
  return next<FILE* (*)(const char*, const char*)>("fopen")(name, mode);
}

FILE* fopen64(const char* name, const char* mode) {
  if (!before_open(name)) return nullptr;
  return next<FILE* (*)(const char*, const char*)>("fopen64")(name, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  const char* setting = getenv("FAULT_WRITE_ERRNO");
  if (setting != nullptr && names_descriptor(setting, fd)) {
    errno = static_cast<int>(number_after(setting, ':'));
    return -1;
  }
  return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
}

namespace {

void fault_if_asked() {
  const char* name = getenv("FAULT_AT_GETCHAR");
  const faults::Fault* fault = name != nullptr ? faults::named(name) : nullptr;
  if (fault != nullptr) fault->make();
}

}  // namespace

int getc(FILE* stream) {
  if (stream == stdin) fault_if_asked();
  return next<int (*)(FILE*)>("getc")(stream);
}

// Named by its symbol: glibc's header may define getchar inline, once it optimizes.
int getchar_of_the_shim() __asm__("getchar");
int getchar_of_the_shim() {
  fault_if_asked();
  return next<int (*)()>("getchar")();
}

int close(int fd) {
  const char* setting = getenv("FAULT_CLOSE_ERRNO");
  const bool failing = setting != nullptr && names_descriptor(setting, fd);  // its path, while it is open
  const int result = next<int (*)(int)>("close")(fd);
  if (failing) {
    errno = static_cast<int>(number_after(setting, ':'));
    return -1;
  }
  return result;
}

}  // extern "C"

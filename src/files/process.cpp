// Files, process set-up: the standard descriptors, the signals and the umask. The umask
// read at the start is this file's; the registry of pending files is pending.cpp's.
#include "files/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "files/failure.h"
#include "files/pending.h"
#include "files/signals.h"
#include "files/status.h"

namespace reachback::files {

namespace {

mode_t umask_at_start = 022;
const char* program_name = "";
std::terminate_handler terminate_before = nullptr;

// A throw that finds no memory for its exception ends in std::terminate, not in the
// program's catch: the C++ runtime keeps a reserve for that, made before main, and under
// a tight limit on the address space (ulimit -v, some 100 KiB above what the loader needs)
// it could not be made. Where memory has run out, that is a shortage like any other: its
// one line and exit_status::MEMORY, not an abort. 1 KiB is more than any exception here.
[[noreturn]] void on_terminate() {
  void* probe = std::malloc(1024);
  if (probe == nullptr) fail(program_name, exit_status::MEMORY, "out of memory", "cannot allocate memory");
  std::free(probe);
  if (terminate_before != nullptr) terminate_before();
  std::abort();
}

bool is_closed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// The null device on every closed standard descriptor, or the end with SETUP.
void fill_closed_descriptors(const char* program) {
  int first_closed = -1;
  for (int fd = 2; fd >= 0; --fd)
    if (is_closed(fd)) first_closed = fd;
  if (first_closed < 0) return;
  // O_NONBLOCK: whatever sits at /dev/null, opening it must not wait; the lowest free
  // descriptor is the first closed one
  const int null_fd = ::open("/dev/null", O_RDWR | O_NOCTTY | O_NONBLOCK);
  Reason why;
  struct stat status;
  bool null_device = false;
  if (null_fd < 0 || ::fstat(null_fd, &status) != 0)
    why.system(errno);
  else if (!S_ISCHR(status.st_mode) || status.st_rdev != makedev(1, 3))
    why.add("not the null device (character device 1, 3)");
  else
    null_device = true;
  if (!null_device) {
    if (null_fd >= 0) ::close(null_fd);
    why.add("; it is needed in place of the closed descriptor ").add(static_cast<std::uint64_t>(first_closed));
    fail(program, exit_status::SETUP, "/dev/null", why.text());
  }
  (void)fcntl(null_fd, F_SETFL, fcntl(null_fd, F_GETFL) & ~O_NONBLOCK);
  for (int fd = first_closed + 1; fd <= 2; ++fd)
    if (is_closed(fd)) dup2(null_fd, fd);
}

void install_signal_actions() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
  signals::install(pending::discard_all);
}

}  // namespace

void prepare_process(const char* program, int outputs_at_once) {
  program_name = program;
  fill_closed_descriptors(program);
  Reason why;
  if (!pending::reserve(outputs_at_once, why)) fail(program, exit_status::MEMORY, "out of memory", why);
  install_signal_actions();
  terminate_before = std::set_terminate(on_terminate);
  umask_at_start = ::umask(0);
  ::umask(umask_at_start);
}

void discard_pending() { pending::discard_all(); }

mode_t new_file_mode() { return 0666 & ~umask_at_start; }

}  // namespace reachback::files

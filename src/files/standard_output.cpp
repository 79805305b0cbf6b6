// Files, standard output: the process's one buffer in front of descriptor 1, which this
// file alone owns.
#include "files/standard_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/system.h"

namespace reachback::files {

namespace {

// Bytes reach descriptor 1 in the order they were given. There is no lock, so callers must not
// overlap.
class Buffer {
 public:
  bool write(const char* data, std::size_t size, Reason& why) {
    // Subtracting cannot wrap, as used_ never exceeds SIZE, while used_ + size could. With 65,000
    // bytes held, 536 more fit exactly and 537 flush first.
    if (SIZE - used_ < size) {
      if (!flush(why)) return false;
      // The buffer is empty by now, so writing past it keeps the order.
      if (size >= SIZE) return system::write_all(STDOUT_FILENO, data, size, why);
    }
    std::memcpy(bytes_ + used_, data, size);
    used_ += size;
    return true;
  }

  bool flush(Reason& why) {
    const std::size_t used = used_;
    // Emptied before the write, so after a failure the held bytes are dropped and a later flush
    // cannot send part of them twice.
    used_ = 0;
    return system::write_all(STDOUT_FILENO, bytes_, used, why);
  }

 private:
  static constexpr std::size_t SIZE = std::size_t{1} << 16;
  char bytes_[SIZE];
  std::size_t used_ = 0;
};

// No destructor flushes it: bytes still held at exit are lost unless flush_stdout or close_stdout
// ran.
Buffer standard_output;

}  // namespace

void prepare_stdout() {
#if defined(F_SETPIPE_SZ)
  struct stat status;
  // fewer, larger writes into a pipe; where the system refuses, the default stays
  if (::fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode))
    (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif
}

bool write_stdout(const char* data, std::size_t size, Reason& why) { return standard_output.write(data, size, why); }

bool flush_stdout(Reason& why) { return standard_output.flush(why); }

bool close_stdout(Reason& why) {
  // When this fails, descriptor 1 stays open.
  if (!standard_output.flush(why)) return false;
  if (::close(STDOUT_FILENO) != 0) {
    why.system(errno);
    return false;
  }
  return true;
}

void write_stdout_or_fail(const char* program, int status, const char* data, std::size_t size) {
  Reason why;
  if (!write_stdout(data, size, why) || !flush_stdout(why)) fail(program, status, "standard output", why);
}

void close_stdout_or_fail(const char* program, int status) {
  Reason why;
  if (!close_stdout(why)) fail(program, status, "standard output", why);
}

}  // namespace reachback::files

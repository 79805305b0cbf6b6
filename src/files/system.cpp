// Files, inside: text into fixed buffers, whole writes, and the kernel's names for
// descriptors under /proc/self/fd.
#include "files/system.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace reachback::files::system {

std::size_t copy_text(char* out, std::size_t capacity, std::size_t used, const char* text) {
  while (*text != '\0' && used + 1 < capacity) out[used++] = *text++;
  out[used] = '\0';
  return used;
}

const char* decimal(std::uint64_t number, char (&text)[24]) {
  char* out = text + sizeof text - 1;
  *out = '\0';
  do *--out = static_cast<char>('0' + number % 10);
  while ((number /= 10) != 0);
  return out;
}

bool write_all(int fd, const char* data, std::size_t size, Reason& why) {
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

void close_quietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Identity identity_from(const struct stat& status) {
  Identity identity;
  identity.exists = true;
  identity.regular = S_ISREG(status.st_mode);
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  return identity;
}

void proc_path(int fd, char (&path)[40]) {
  char digits[24];
  std::strcpy(path, "/proc/self/fd/");
  std::strcat(path, decimal(static_cast<std::uint64_t>(fd), digits));
}

bool proc_available() {
  // checked once: a /proc that appears or goes during the run changes nothing here
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

}  // namespace reachback::files::system

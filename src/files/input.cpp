// Files, input: Input, and whole inputs in memory.
#include "files/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "files/system.h"

namespace reachback::files {

bool Input::open(const char* path, Reason& why) {
  close();
  // O_NONBLOCK: a named pipe put in the file's place must not wait for a writer
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why.system(errno);
    return false;
  }
  return take(fd, true, true, why);
}

bool Input::open_stream(const char* path, Reason& why) {
  close();
  const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why.system(errno);
    return false;
  }
  return take(fd, true, false, why);
}

bool Input::adopt(int fd, Reason& why) {
  close();
  return take(fd, false, false, why);
}

bool Input::take(int fd, bool owned, bool plain_only, Reason& why) {
  fd_ = fd;
  owned_ = owned;
  struct stat status;
  if (::fstat(fd_, &status) != 0) {
    why.system(errno);
    close();
    return false;
  }
  if (S_ISDIR(status.st_mode) && !plain_only) {
    why.system(EISDIR);
    close();
    return false;
  }
  if (!S_ISREG(status.st_mode) && plain_only) {
    why.add("not a regular file");
    close();
    return false;
  }
  identity_ = system::identity_from(status);
  measured_ = S_ISREG(status.st_mode);
  // the size of a plain file is the position at its end; read_all checks that it ends there
  size_ = measured_ ? static_cast<std::uint64_t>(status.st_size) : 0;
  if (plain_only && size_ > INPUT_SIZE_MAX) {
    why.add("too large (").add(size_).add(" bytes; at most ").add(INPUT_SIZE_MAX).add(" can be coded)");
    close();
    return false;
  }
  return true;
}

bool Input::read_some(std::uint8_t* buffer, std::size_t room, std::size_t& got, Reason& why) {
  ssize_t count;
  do count = ::read(fd_, buffer, room < system::IO_CHUNK_MAX ? room : system::IO_CHUNK_MAX);
  while (count < 0 && errno == EINTR);
  if (count < 0) {
    why.system(errno);
    return false;
  }
  got = static_cast<std::size_t>(count);
  return true;
}

bool Input::read_all(std::uint8_t* buffer, Reason& why) {
  std::uint64_t done = 0;
  while (done < size_) {
    const std::uint64_t left = size_ - done;
    std::size_t got = 0;
    if (!read_some(buffer + done, left < system::IO_CHUNK_MAX ? static_cast<std::size_t>(left) : system::IO_CHUNK_MAX,
                   got, why))
      return false;
    if (got == 0) {
      why.add("read ").add(done).add(" of ").add(size_).add(" bytes");
      return false;
    }
    done += got;
  }
  // the measured bytes are in; the file must end here
  std::uint8_t extra;
  std::size_t got = 0;
  if (!read_some(&extra, 1, got, why)) return false;
  if (got != 0) {
    why.add("changed while it was read (it holds more than the ").add(size_).add(" bytes measured)");
    return false;
  }
  return true;
}

void Input::close() {
  if (fd_ >= 0 && owned_) ::close(fd_);  // read-only: nothing can be lost here
  fd_ = -1;
  owned_ = false;
  measured_ = false;
  size_ = 0;
  identity_ = Identity{};
}

// ---- Whole inputs

Contents::~Contents() { std::free(data_); }

bool Contents::reserve(std::size_t capacity, Reason& why) {
  if (capacity <= capacity_) return true;
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) {
    why.system(ENOMEM);
    return false;
  }
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = capacity;
  return true;
}

namespace {

constexpr std::size_t STREAM_CHUNK = std::size_t{1} << 16;

}  // namespace

bool read_whole(Input& input, std::uint64_t size_max, Contents& contents, Reason& why) {
  contents.size_ = 0;
  if (input.measured()) {
    if (input.size() > size_max) {
      why.add("too large (").add(input.size()).add(" bytes; at most ").add(size_max).add(" can be read)");
      return false;
    }
    // at least one byte, so that an empty file needs no special case
    const auto size = static_cast<std::size_t>(input.size());
    if (!contents.reserve(size + 1, why) || !input.read_all(contents.data_, why)) return false;
    contents.size_ = size;
    return true;
  }
  // a stream: read to its end, doubling the room as it fills
  for (;;) {
    if (contents.capacity_ - contents.size_ < STREAM_CHUNK &&
        !contents.reserve(contents.capacity_ < STREAM_CHUNK ? 4 * STREAM_CHUNK : 2 * contents.capacity_, why))
      return false;
    std::size_t got = 0;
    if (!input.read_some(contents.data_ + contents.size_, contents.capacity_ - contents.size_, got, why)) return false;
    if (got == 0) return true;
    contents.size_ += got;
    if (contents.size_ > size_max) {
      why.add("too large (more than ").add(size_max).add(" bytes)");
      return false;
    }
  }
}

}  // namespace reachback::files

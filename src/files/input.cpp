// Files, input: Input, and whole inputs in memory.
#include "files/input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "files/system.h"

namespace reachback::files {

bool Input::open(const char* path, Reason& why) {
  // O_NONBLOCK: a named pipe put in the file's place must not wait for a writer
  return open_by_rule(path, O_NONBLOCK, Rule::PLAIN, why);
}

bool Input::open_stream(const char* path, Reason& why) { return open_by_rule(path, 0, Rule::STREAM, why); }

bool Input::open_codable(const char* path, Reason& why) { return open_by_rule(path, 0, Rule::CODABLE, why); }

bool Input::open_by_rule(const char* path, int flags, Rule rule, Reason& why) {
  close();
  const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | flags);
  if (fd < 0) {
    why.system(errno);
    return false;
  }
  return take(fd, true, rule, why);
}

bool Input::adopt(int fd, Reason& why) {
  close();
  return take(fd, false, Rule::STREAM, why);
}

bool Input::take(int fd, bool owned, Rule rule, Reason& why) {
  fd_ = fd;
  owned_ = owned;
  struct stat status;
  if (::fstat(fd_, &status) != 0) {
    why.system(errno);
    close();
    return false;
  }
  if (S_ISDIR(status.st_mode) && rule != Rule::PLAIN) {
    why.system(EISDIR);
    close();
    return false;
  }
  if (!S_ISREG(status.st_mode) && rule == Rule::PLAIN) {
    why.add("not a regular file");
    close();
    return false;
  }
  identity_ = system::identity_from(status);
  measured_ = S_ISREG(status.st_mode);
  // the size of a plain file is the position at its end; read_all checks that it ends
  // there. An adopted one is read from where its offset stands.
  size_ = measured_ ? static_cast<std::uint64_t>(status.st_size) : 0;
  const off_t offset = measured_ && !owned ? ::lseek(fd_, 0, SEEK_CUR) : 0;
  if (offset > 0) size_ = static_cast<std::uint64_t>(offset) < size_ ? size_ - static_cast<std::uint64_t>(offset) : 0;
  if (rule != Rule::STREAM && size_ > INPUT_SIZE_MAX) {
    why.add("too large (").add(size_).add(" bytes; at most ").add(INPUT_SIZE_MAX).add(" can be coded)");
    close();
    return false;
  }
  return true;
}

bool Input::read_some(std::uint8_t* buffer, std::size_t room, std::size_t& got, Reason& why) {
  for (;;) {
    const ssize_t count = ::read(fd_, buffer, room < system::IO_CHUNK_MAX ? room : system::IO_CHUNK_MAX);
    if (count >= 0) {
      got = static_cast<std::size_t>(count);
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // a descriptor that its creator set non-blocking, and empty: wait for its bytes
      pollfd readable{fd_, POLLIN, 0};
      if (::poll(&readable, 1, -1) >= 0 || errno == EINTR) continue;
    }
    why.system(errno);
    return false;
  }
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

std::uint8_t* Contents::grow(std::size_t size, std::size_t) {
  if (size <= capacity_) return data_;
  void* grown = std::realloc(data_, size);  // keeps all it held, so the first `kept` too
  if (grown == nullptr) return nullptr;
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = size;
  return data_;
}

namespace {

constexpr std::size_t STREAM_CHUNK = std::size_t{1} << 16;

// A stream to its end, the room doubling as it fills (256 KiB at first).
bool read_stream(Input& input, std::uint64_t size_max, Room& room, std::size_t& size, Reason& why) {
  std::uint8_t* data = nullptr;
  std::size_t room_size = 0;
  for (;;) {
    if (room_size - size < STREAM_CHUNK) {
      room_size = room_size < STREAM_CHUNK ? 4 * STREAM_CHUNK : 2 * room_size;
      data = room.grow(room_size, size);
      if (data == nullptr) {
        why.system(ENOMEM);
        return false;
      }
    }
    std::size_t got = 0;
    if (!input.read_some(data + size, room_size - size, got, why)) return false;
    if (got == 0) return true;
    size += got;
    if (size > size_max) {
      why.add("too large (more than ").add(size_max).add(" bytes)");
      return false;
    }
  }
}

}  // namespace

bool read_whole(Input& input, std::uint64_t size_max, Room& room, std::size_t& size, Reason& why) {
  size = 0;
  if (!input.measured()) return read_stream(input, size_max, room, size, why);
  if (input.size() > size_max) {
    why.add("too large (").add(input.size()).add(" bytes; at most ").add(size_max).add(" can be read)");
    return false;
  }
  // an empty file needs no room: read_all only checks that it ends
  const auto measured = static_cast<std::size_t>(input.size());
  std::uint8_t* const data = measured == 0 ? nullptr : room.grow(measured, 0);
  if (measured != 0 && data == nullptr) {
    why.system(ENOMEM);
    return false;
  }
  if (!input.read_all(data, why)) return false;
  size = measured;
  return true;
}

bool read_whole(Input& input, std::uint64_t size_max, Contents& contents, Reason& why) {
  return read_whole(input, size_max, static_cast<Room&>(contents), contents.size_, why);
}

}  // namespace reachback::files

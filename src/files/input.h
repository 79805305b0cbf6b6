// Files, input: inputs opened and checked on the open descriptor, never by name first.
//  - Input::open is the run's rule for book1: a plain file, measured, of at most
//    INPUT_SIZE_MAX bytes, opened without blocking so that a named pipe put in its place
//    is refused at once; after its measured bytes it must end.
//  - Input::open_stream and adopt take anything that can be read to its end (a pipe, a
//    named pipe, a device) except a folder: the tools' lists, tables and files. A plain
//    file is still read by its measured size.
//  - read_whole reads either kind into memory of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/failure.h"
#include "files/identity.h"

namespace reachback::files {

inline constexpr std::uint64_t INPUT_SIZE_MAX = 0xFFFFFFFFu;  // what a 32-bit input_size counts

class Input {
 public:
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() { close(); }

  // Opens a plain file and measures it; refuses anything else and anything larger than
  // INPUT_SIZE_MAX. Nothing is read yet.
  bool open(const char* path, Reason& why);
  // Opens anything but a folder. A named pipe's open waits for a writer, as cat's does.
  bool open_stream(const char* path, Reason& why);
  // Takes descriptor `fd` (standard input) as open_stream takes a file; close() leaves
  // it open.
  bool adopt(int fd, Reason& why);

  // A plain file, whose size() is measured; anything else counts 0 there.
  bool measured() const { return measured_; }
  std::uint64_t size() const { return size_; }
  const Identity& identity() const { return identity_; }
  // A measured input: reads exactly size() bytes into buffer, then checks that the file
  // ends there.
  bool read_all(std::uint8_t* buffer, Reason& why);
  // Up to `room` bytes; `got` is 0 at the end.
  bool read_some(std::uint8_t* buffer, std::size_t room, std::size_t& got, Reason& why);
  void close();

 private:
  bool take(int fd, bool owned, bool plain_only, Reason& why);

  int fd_ = -1;
  bool owned_ = false;
  bool measured_ = false;
  std::uint64_t size_ = 0;
  Identity identity_;
};

// The bytes of a whole input, in memory of its own (malloc; nothing is thrown).
class Contents {
 public:
  Contents() = default;
  Contents(const Contents&) = delete;
  Contents& operator=(const Contents&) = delete;
  ~Contents();

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }

 private:
  friend bool read_whole(Input& input, std::uint64_t size_max, Contents& contents, Reason& why);
  bool reserve(std::size_t capacity, Reason& why);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

// All of an open input: a measured one by its size (then it must end there), any other
// read to its end. More than `size_max` bytes is refused; a shortage of memory is ENOMEM
// in `why`.
bool read_whole(Input& input, std::uint64_t size_max, Contents& contents, Reason& why);

}  // namespace reachback::files

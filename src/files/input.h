// Files, input: inputs opened and checked on the open descriptor, never by name first.
//  - Input::open is the run's rule for book1: a plain file, measured, of at most
//    INPUT_SIZE_MAX bytes, opened without blocking so that a named pipe put in its place
//    is refused at once; after its measured bytes it must end.
//  - Input::open_stream and adopt take anything that can be read to its end (a pipe, a
//    named pipe, a device) except a folder: the tools' lists and tables. A plain file is
//    still read by its measured size; an adopted one from where its offset stands.
//  - Input::open_codable is the study's rule for the files it studies: what open_stream
//    takes, a plain file only as open() takes it.
//  - read_whole reads either kind whole: into memory of its own (Contents), or into the
//    caller's (a Room), so that the bytes land where they are used, never copied.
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
  // As open_stream, but a plain file larger than INPUT_SIZE_MAX is refused as open()
  // refuses it.
  bool open_codable(const char* path, Reason& why);
  // Takes descriptor `fd` (standard input) as open_stream takes a file, a plain file
  // measured from its offset on; close() leaves it open.
  bool adopt(int fd, Reason& why);

  // A plain file, whose size() is measured; anything else counts 0 there.
  bool measured() const { return measured_; }
  std::uint64_t size() const { return size_; }
  const Identity& identity() const { return identity_; }
  // A measured input: reads exactly size() bytes into buffer, then checks that the file
  // ends there.
  bool read_all(std::uint8_t* buffer, Reason& why);
  // Up to `room` bytes; `got` is 0 at the end. A descriptor that its creator set
  // non-blocking is waited on (poll) until it has bytes.
  bool read_some(std::uint8_t* buffer, std::size_t room, std::size_t& got, Reason& why);
  void close();

 private:
  enum class Rule { PLAIN, CODABLE, STREAM };  // open, open_codable, open_stream and adopt
  bool open_by_rule(const char* path, int flags, Rule rule, Reason& why);
  bool take(int fd, bool owned, Rule rule, Reason& why);

  int fd_ = -1;
  bool owned_ = false;
  bool measured_ = false;
  std::uint64_t size_ = 0;
  Identity identity_;
};

// Memory that read_whole fills: the caller's own, grown on request.
class Room {
 public:
  // Room for `size` bytes from its start, the first `kept` of them holding what they
  // held: that start, or null where the memory cannot be had.
  virtual std::uint8_t* grow(std::size_t size, std::size_t kept) = 0;

 protected:
  ~Room() = default;
};

// The bytes of a whole input, in memory of its own (malloc; nothing is thrown).
class Contents final : public Room {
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
  std::uint8_t* grow(std::size_t size, std::size_t kept) override;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

// All of an open input into `room`, `size` the bytes it then holds: a measured one by
// its size (then it must end there), any other read to its end. More than `size_max`
// bytes is refused; room that cannot be had is ENOMEM in `why`.
bool read_whole(Input& input, std::uint64_t size_max, Room& room, std::size_t& size, Reason& why);
// The same into the input's own Contents.
bool read_whole(Input& input, std::uint64_t size_max, Contents& contents, Reason& why);

}  // namespace reachback::files

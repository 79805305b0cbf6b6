// Files, failures: why an operation failed, and the one way a program reports a failure
// and ends. Nothing here allocates, so a shortage of memory is reported like any other
// failure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reachback::files {

// Why an operation failed, as one line of text: the system's own words for an errno, or
// a text of ours. Fixed size, with room for any text of ours around one name that the
// system accepted (a path is shorter than PATH_MAX, 4,096 bytes, or the kernel refuses
// it): "is the same file as NAME; refusing to overwrite it" is never cut.
class Reason {
 public:
  static constexpr std::size_t CAPACITY = 4096 + 256;

  Reason() { text_[0] = '\0'; }
  Reason& system(int error);  // strerror(error), remembered as error()
  Reason& system(int error, const char* text);  // our own words for it, remembered as error()
  Reason& add(const char* text);
  Reason& add(std::uint64_t number);
  // As Reason() again: empty, no errno.
  void clear();
  const char* text() const { return text_; }
  int error() const { return error_; }  // the errno behind it, or 0

 private:
  char text_[CAPACITY];
  std::size_t size_ = 0;
  int error_ = 0;
};

// "PROGRAM: WHAT: REASON\n" on stderr, whole whatever the lengths, in one writev.
void print_failure(const char* program, const char* what, const char* reason);

// The one way a program stops on a failure: the pending files of the layer go (see
// process.h), the line of print_failure() is written, and the process exits with
// `status` at once, so that nothing still buffered reaches standard output.
[[noreturn]] void fail(const char* program, int status, const char* what, const char* reason);
// The same for a Reason: one whose errno is ENOMEM ends with exit_status::MEMORY,
// whatever `status` says.
[[noreturn]] void fail(const char* program, int status, const char* what, const Reason& why);

// The reason of an output refused because it would land on another file:
// "is the same file as OTHER; refusing to overwrite it".
Reason& same_file_as(Reason& why, const char* other);

}  // namespace reachback::files

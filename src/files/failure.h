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
// The same for a Reason, with the status status_of() gives it.
[[noreturn]] void fail(const char* program, int status, const char* what, const Reason& why);

// The status of a failure for `why`, in every program: exit_status::MEMORY where its
// errno is ENOMEM (a shortage is a shortage, whichever file met it), else `status`.
int status_of(const Reason& why, int status);
// The guard's refusal of `name`, or its failure (Guard::add_input, admit, admit_in,
// check_in): exit_status::OUTPUT for `name`, but a shortage of the guard's own memory is
// the program's, "out of memory".
[[noreturn]] void fail_guard(const char* program, const char* name, const Reason& why);
// Wrong arguments, in GNU's words: "PROGRAM: REASON", then "Try 'PROGRAM --help' for more
// information.", and exit_status::USAGE (the pending files removed first).
[[noreturn]] void fail_usage(const char* program, const char* reason);
// The second line alone, for the errors that getopt has already printed.
[[noreturn]] void fail_usage_after_getopt(const char* program);

// The reason of an output refused because it would land on another file:
// "is the same file as OTHER; refusing to overwrite it".
Reason& same_file_as(Reason& why, const char* other);

}  // namespace reachback::files

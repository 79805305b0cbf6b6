// Files, failures: why an operation failed, and the one way a program reports a failure
// and ends. Nothing here allocates, so a shortage of memory is reported like any other
// failure.
//
// Names in failure lines are quoted as GNU tools quote file names in theirs, where a name
// holds a control character (C0, DEL, or C1 in UTF-8) or is not valid UTF-8, so that no
// name can end the line early, forge another, or send a terminal escape: the form is
// one a shell reads back as the name, 'a'$'\n''b' for "a", a line end and "b" (\a \b
// \t \n \v \f \r by letter, any other such byte in octal, \033). Any other name is
// printed as it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reachback::files {

// Why an operation failed, as one line of text: the system's own words for an errno, or
// a text of ours. Fixed size, with room for any text of ours around one name that the
// system accepted (a path is shorter than PATH_MAX, 4,096 bytes, or the kernel refuses
// it): "is the same file as NAME; refusing to overwrite it" is never cut, unless NAME is
// quoted (see above) and then more than about 4,250 bytes long.
class Reason {
 public:
  static constexpr std::size_t CAPACITY = 4096 + 256;

  Reason() { text_[0] = '\0'; }
  Reason& system(int error);  // strerror(error), remembered as error()
  Reason& system(int error, const char* text);  // our own words for it, remembered as error()
  Reason& add(const char* text);
  Reason& add(const char* text, std::size_t size);  // the first `size` bytes of `text`
  Reason& add(std::uint64_t number);
  // A name, quoted where it must be (see the top of this header).
  Reason& add_name(const char* name);
  // As Reason() again: empty, no errno.
  void clear();
  const char* text() const { return text_; }
  int error() const { return error_; }  // the errno behind it, or 0

 private:
  char text_[CAPACITY];
  std::size_t size_ = 0;
  int error_ = 0;
};

// "PROGRAM: WHAT: REASON\n" on stderr, WHAT quoted where it must be (a name; a text of
// ours never needs it), whole whatever the lengths, in one writev where the quoted name
// is made of up to a few dozen pieces.
void print_failure(const char* program, const char* what, const char* reason);

// Whether `name` is quoted in a failure line (see the top of this header).
bool needs_quoting(const char* name);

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
// "is the same file as OTHER; refusing to overwrite it", OTHER quoted where it must be.
Reason& same_file_as(Reason& why, const char* other);

}  // namespace reachback::files

// Files, failures: Reason, the failure line and the exit on a failure. Nothing here
// allocates.
#include "files/failure.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/process.h"
#include "files/status.h"
#include "files/system.h"

namespace reachback::files {

Reason& Reason::system(int error) {
  error_ = error;
  // strerror of a known errno is a constant text; nothing is allocated
  return add(error != 0 ? std::strerror(error) : "unknown error");
}

Reason& Reason::system(int error, const char* text) {
  error_ = error;
  return add(text);
}

Reason& Reason::add(const char* text) {
  size_ = system::copy_text(text_, CAPACITY, size_, text);
  return *this;
}

Reason& Reason::add(std::uint64_t number) {
  char text[24];
  return add(system::decimal(number, text));
}

void Reason::clear() {
  text_[0] = '\0';
  size_ = 0;
  error_ = 0;
}

namespace {

constexpr int PARTS_MAX = 8;

// The parts as they are, however long, onto stderr: one writev, so that the lines are
// not torn by other writers, and again for the rest where the system wrote only a part.
void print_parts(const char* const* parts, int count) {
  iovec pieces[PARTS_MAX];
  for (int k = 0; k < count; ++k) pieces[k] = {const_cast<char*>(parts[k]), std::strlen(parts[k])};
  int first = 0;
  while (first < count) {
    const ssize_t written = ::writev(STDERR_FILENO, pieces + first, count - first);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to say it; the exit status still does
    // skip what went out: whole pieces, then the front of the next one
    auto left = static_cast<std::size_t>(written);
    while (first < count && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
    if (first < count) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
}

}  // namespace

void print_failure(const char* program, const char* what, const char* reason) {
  const char* const parts[] = {program, ": ", what, ": ", reason, "\n"};
  print_parts(parts, sizeof parts / sizeof parts[0]);
}

[[noreturn]] void fail(const char* program, int status, const char* what, const char* reason) {
  discard_pending();
  print_failure(program, what, reason);
  // _exit: nothing still buffered may reach standard output after a failure
  _exit(status);
}

[[noreturn]] void fail(const char* program, int status, const char* what, const Reason& why) {
  fail(program, status_of(why, status), what, why.text());
}

int status_of(const Reason& why, int status) { return why.error() == ENOMEM ? exit_status::MEMORY : status; }

[[noreturn]] void fail_guard(const char* program, const char* name, const Reason& why) {
  fail(program, exit_status::OUTPUT, why.error() == ENOMEM ? "out of memory" : name, why);
}

[[noreturn]] void fail_usage(const char* program, const char* reason) {
  discard_pending();
  const char* const parts[] = {program, ": ", reason, "\nTry '", program, " --help' for more information.\n"};
  print_parts(parts, sizeof parts / sizeof parts[0]);
  _exit(exit_status::USAGE);
}

[[noreturn]] void fail_usage_after_getopt(const char* program) {
  discard_pending();
  const char* const parts[] = {"Try '", program, " --help' for more information.\n"};
  print_parts(parts, sizeof parts / sizeof parts[0]);
  _exit(exit_status::USAGE);
}

Reason& same_file_as(Reason& why, const char* other) {
  return why.add("is the same file as ").add(other).add("; refusing to overwrite it");
}

}  // namespace reachback::files

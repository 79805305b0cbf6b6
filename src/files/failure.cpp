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

namespace {

// ---- Quoting

// The bytes of the character at `text` when it may stand in a failure line as it is: a
// printable ASCII character, or a whole UTF-8 sequence of a character that is not a C1
// control (U+0080 to U+009F); else 0 (a control character, or a byte that is not valid
// UTF-8 there).
std::size_t printable_bytes(const unsigned char* text) {
  const unsigned char lead = text[0];
  if (lead >= 0x20 && lead < 0x7F) return 1;
  auto continuation = [&](int k) { return (text[k] & 0xC0) == 0x80; };
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) && !(lead == 0xC2 && text[1] < 0xA0) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // no overlong forms (E0 80..9F) and no surrogates (ED A0..BF)
    const bool second = lead == 0xE0 ? text[1] >= 0xA0 : lead == 0xED ? text[1] < 0xA0 : true;
    return continuation(1) && second && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // no overlong forms (F0 80..8F) and nothing above U+10FFFF (F4 90..BF)
    const bool second = lead == 0xF0 ? text[1] >= 0x90 : lead == 0xF4 ? text[1] < 0x90 : true;
    return continuation(1) && second && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

// The escape of one byte inside $'...': a letter where the shell has one, else three
// octal digits. `out` has room for 4 bytes; returns how many it holds.
std::size_t escape(unsigned char byte, char* out) {
  static constexpr char LETTERS[] = "abtnvfr";  // bytes 7 to 13
  out[0] = '\\';
  if (byte >= 7 && byte <= 13) {
    out[1] = LETTERS[byte - 7];
    return 2;
  }
  out[1] = static_cast<char>('0' + (byte >> 6));
  out[2] = static_cast<char>('0' + ((byte >> 3) & 7));
  out[3] = static_cast<char>('0' + (byte & 7));
  return 4;
}

// The quoted form of `name` to `sink`, piece by piece: sink.put(text, size) for texts
// that outlive the call (the name's own bytes, the quotes), sink.copy(text, size) for
// escapes made here. A literal run is '...', a ' in it '\'', a run of bytes to escape
// $'...'; the first is opened at once, so that "\nb" gives ''$'\n''b' as GNU's does.
template <typename Sink>
void quote(const char* name, Sink& sink) {
  const auto* at = reinterpret_cast<const unsigned char*>(name);
  bool escaping = false;
  sink.put("'", 1);
  while (*at != '\0') {
    const std::size_t size = printable_bytes(at);
    if (size == 0) {
      if (!escaping) sink.put("'$'", 3);
      escaping = true;
      char text[4];
      sink.copy(text, escape(*at, text));
      ++at;
      continue;
    }
    if (escaping) sink.put("''", 2);
    escaping = false;
    if (*at == '\'') {
      sink.put("'\\''", 4);
      ++at;
      continue;
    }
    // the run up to the next quote or the next byte to escape, as it is
    const unsigned char* end = at + size;
    while (*end != '\0' && *end != '\'' && printable_bytes(end) != 0) end += printable_bytes(end);
    sink.put(reinterpret_cast<const char*>(at), static_cast<std::size_t>(end - at));
    at = end;
  }
  sink.put("'", 1);
}

// Appends to a Reason, cut where it is full.
struct ReasonSink {
  Reason& reason;
  void put(const char* text, std::size_t size) { reason.add(text, size); }
  void copy(const char* text, std::size_t size) { reason.add(text, size); }
};

// ---- The failure line

// The pieces of one line on stderr, written with as few writev calls as they allow: one
// for any line whose name needs fewer than PIECES_MAX pieces and 512 bytes of escapes.
class Line {
 public:
  void put(const char* text, std::size_t size) {
    if (count_ == PIECES_MAX) flush();
    pieces_[count_++] = {const_cast<char*>(text), size};
  }
  void copy(const char* text, std::size_t size) {
    if (count_ == PIECES_MAX || used_ + size > sizeof escapes_) flush();
    std::memcpy(escapes_ + used_, text, size);
    put(escapes_ + used_, size);
    used_ += size;
  }
  void put(const char* text) { put(text, std::strlen(text)); }

  // the pieces as they are, however long, and again for the rest where the system wrote
  // only a part
  void flush() {
    int first = 0;
    while (first < count_) {
      const ssize_t written = ::writev(STDERR_FILENO, pieces_ + first, count_ - first);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;  // nowhere to say it; the exit status still does
      // skip what went out: whole pieces, then the front of the next one
      auto left = static_cast<std::size_t>(written);
      while (first < count_ && left >= pieces_[first].iov_len) left -= pieces_[first++].iov_len;
      if (first < count_) {
        pieces_[first].iov_base = static_cast<char*>(pieces_[first].iov_base) + left;
        pieces_[first].iov_len -= left;
      }
    }
    count_ = 0;
    used_ = 0;
  }

 private:
  static constexpr int PIECES_MAX = 64;
  iovec pieces_[PIECES_MAX];
  int count_ = 0;
  char escapes_[512];
  std::size_t used_ = 0;
};

}  // namespace

bool needs_quoting(const char* name) {
  for (const auto* at = reinterpret_cast<const unsigned char*>(name); *at != '\0';) {
    const std::size_t size = printable_bytes(at);
    if (size == 0) return true;
    at += size;
  }
  return false;
}

Reason& Reason::add_name(const char* name) {
  if (!needs_quoting(name)) return add(name);
  ReasonSink sink{*this};
  quote(name, sink);
  return *this;
}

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

Reason& Reason::add(const char* text, std::size_t size) {
  while (size != 0 && size_ + 1 < CAPACITY) {
    text_[size_++] = *text++;
    --size;
  }
  text_[size_] = '\0';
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

void print_failure(const char* program, const char* what, const char* reason) {
  Line line;
  line.put(program);
  line.put(": ");
  if (needs_quoting(what))
    quote(what, line);
  else
    line.put(what);
  line.put(": ");
  line.put(reason);
  line.put("\n");
  line.flush();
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
  Line line;
  line.put(program);
  line.put(": ");
  line.put(reason);
  line.put("\n");
  line.put("Try '");
  line.put(program);
  line.put(" --help' for more information.\n");
  line.flush();
  _exit(exit_status::USAGE);
}

[[noreturn]] void fail_usage_after_getopt(const char* program) {
  discard_pending();
  Line line;
  line.put("Try '");
  line.put(program);
  line.put(" --help' for more information.\n");
  line.flush();
  _exit(exit_status::USAGE);
}

Reason& same_file_as(Reason& why, const char* other) {
  return why.add("is the same file as ").add_name(other).add("; refusing to overwrite it");
}

}  // namespace reachback::files

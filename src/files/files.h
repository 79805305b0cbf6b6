// Files: the one layer between the programs and the system's files and descriptors,
// shared by reachback, reachback-report and reachback-study.
//
// Read me first:
//  - An input is opened without blocking and checked ON THE OPEN DESCRIPTOR, never by
//    name first: it must be a plain file of at most 2^32 - 1 bytes, and after its measured
//    bytes it must end (one more read gives end of file).
//  - An output name is followed only as the kernel's own open of it would follow it: the
//    kernel walks the name (and refuses links that fs.protected_symlinks protects), and
//    the layer reads back where the walk led. Where the file does not exist yet, the
//    kernel must have agreed to follow every link to it first.
//  - An output that is a plain file, a link to one or a name that does not exist yet is
//    written into a private temporary file in the folder of its final file: unnamed
//    (O_TMPFILE) where the file system allows, else under a random name, created 0600.
//    Once it is complete, it takes the replaced file's owner and group where the runner
//    may set them and the file's permission bits (never setuid, setgid or sticky), or
//    0666 less the umask for a new file, and only then is it named and renamed into
//    place. A failure, or any signal that ends the process and can be caught, removes a
//    named temporary first, so the name holds its previous or its new complete bytes,
//    never a mix. A link stays a link: the file at its end is the one replaced.
//  - Any other output (a device, a named pipe) is written directly; opening it never
//    blocks, so a named pipe with no reader fails at once.
//  - Nothing here allocates: reasons and paths live in fixed buffers, so a failure is
//    still reported when memory has run out.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace reachback::files {

// ---- Reasons

// Why an operation failed, as one line of text: the system's own words for an errno, or
// a text of ours. Fixed size; longer texts are cut.
class Reason {
 public:
  Reason() { text_[0] = '\0'; }
  Reason& system(int error);  // strerror(error), remembered as error()
  Reason& add(const char* text);
  Reason& add(std::uint64_t number);
  const char* text() const { return text_; }
  int error() const { return error_; }  // the errno behind it, or 0

 private:
  static constexpr std::size_t CAPACITY = 200;
  char text_[CAPACITY];
  std::size_t size_ = 0;
  int error_ = 0;
};

// "PROGRAM: WHAT: REASON\n" on stderr, in one write.
void print_failure(const char* program, const char* what, const char* reason);

// The one way a program stops on a failure: the pending temporary files go, the line of
// print_failure() is written, and the process exits with `status` at once, so that nothing
// still buffered reaches standard output.
[[noreturn]] void fail(const char* program, int status, const char* what, const char* reason);
// fail() for an output that would land on another file: "WHAT: is the same file as
// OTHER; refusing to overwrite it".
[[noreturn]] void refuse(const char* program, int status, const char* what, const char* other);

// ---- Process set-up

// Call first of all, while the program has one thread:
//  - opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file
//    the program opens later can take their place;
//  - ignores SIGPIPE and SIGXFSZ, so that a closed pipe or a file size limit makes the
//    write fail (EPIPE, EFBIG), which is reported like any failure;
//  - makes every signal that would end the process and can be caught (SIGINT, SIGTERM,
//    SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2) remove the
//    pending named temporaries first, then end the process as the signal would; one that
//    the caller ignores (nohup, a background job) stays ignored;
//  - reads the umask, which new outputs take.
void prepare_process();

// Removes every pending named temporary file. Safe inside a signal handler.
void discard_pending();

// ---- Identity

struct Identity {
  bool exists = false;
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of_path(const char* path);  // links followed
Identity identity_of_descriptor(int fd);

// Devices and pipes never count as the same file: only plain files can be lost.
inline bool same_regular_file(const Identity& a, const Identity& b) {
  return a.exists && b.exists && a.regular && b.regular && a.device == b.device && a.inode == b.inode;
}

// ---- Input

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
  std::uint64_t size() const { return size_; }
  const Identity& identity() const { return identity_; }
  // Reads exactly size() bytes into buffer, then checks that the file ends there.
  bool read_all(std::uint8_t* buffer, Reason& why);
  void close();

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  Identity identity_;
};

// ---- Output

// Outputs that may be pending at once: one for each thread of the largest team a tool
// runs (4,096), and a few of the program's own.
constexpr int PENDING_OUTPUTS_MAX = 4096 + 64;

class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    discard();
    release();
  }

  // Works out where `name` leads, as the kernel walks it, and what is there now; writes
  // nothing and creates nothing.
  bool resolve(const char* name, Reason& why);
  // After resolve: the file there now (not exists when there is none).
  const Identity& existing() const { return existing_; }
  // After resolve: whether both names lead to one file, whether or not it exists yet.
  bool same_destination(const Output& other) const;

  // After resolve: a private temporary beside the final file, or the file itself when
  // it is not a plain file (see the top of this header).
  bool open(Reason& why);
  bool open(const char* name, Reason& why) { return resolve(name, why) && open(why); }
  bool write(const void* data, std::size_t size, Reason& why);
  // Gives the temporary its owner and mode, closes it and puts it in place under its
  // final name.
  bool commit(Reason& why);
  // After resolve: open, all of `data`, commit.
  bool write_whole(const void* data, std::size_t size, Reason& why);
  // Closes and removes the temporary file; the final name keeps what it held.
  void discard();
  bool is_open() const { return fd_ >= 0; }

 private:
  void release();

  int fd_ = -1;
  int folder_fd_ = -1;  // the final file's folder (O_PATH), from resolve on
  int target_fd_ = -1;  // the file there at resolve (O_PATH), when it exists
  bool direct_ = false;  // not a plain file: written in place
  bool unnamed_ = false;  // an O_TMPFILE temporary, not linked yet
  int slot_ = -1;        // the pending named temporary, or -1
  Identity existing_;
  Identity folder_;
  char base_[256] = "";  // the final file's name in its folder
};

// A whole file at once, as Output writes it: a temporary file, then the rename.
bool write_whole(const char* name, const void* data, std::size_t size, Reason& why);

// ---- Standard output

// Standard output through one fixed buffer, every write checked. One per process.
//  - prepare_stdout enlarges the pipe buffer when standard output is a pipe (Linux; a
//    failure there changes nothing).
//  - A standard output that its creator set non-blocking is waited on (poll) when it is
//    full, not given up.
//  - close_stdout writes out the rest and closes descriptor 1, checking both: a failure
//    that shows only at close (NFS, EIO) is a failure too.
void prepare_stdout();
bool write_stdout(const char* data, std::size_t size, Reason& why);
bool flush_stdout(Reason& why);
bool close_stdout(Reason& why);
// For the tools, which stop on a failure: `data` written and flushed, or standard output
// closed and checked, or fail() with `status`.
void write_stdout_or_fail(const char* program, int status, const char* data, std::size_t size);
void close_stdout_or_fail(const char* program, int status);

}  // namespace reachback::files

// reachback-study's inputs, and the guard of its outputs.
#include "study/inputs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "study/program.h"
#include "study/text.h"

namespace reachback::study::program {

// ---- Names

void NameList::add(std::string_view name) {
  // Each name is followed by a NUL and ends_ holds the index of that NUL: adding "ab" and then "c"
  // gives ends 2 and 4. The end is noted before the NUL is appended.
  bytes_.append(name);
  ends_.push_back(bytes_.size());
  bytes_.push_back('\0');
}

// Takes over a NUL-separated list. A last name without its NUL is given one, so "a", NUL, "b"
// yields two names with ends 1 and 3. Two NULs in a row yield an empty name, an empty buffer none.
NameList NameList::from_list(std::string&& bytes) {
  NameList names;
  names.bytes_ = std::move(bytes);
  if (!names.bytes_.empty() && names.bytes_.back() != '\0') names.bytes_.push_back('\0');
  for (std::size_t at = 0; at < names.bytes_.size(); ++at)
    if (names.bytes_[at] == '\0') names.ends_.push_back(at);
  return names;
}

std::string_view NameList::operator[](std::size_t k) const {
  return std::string_view(bytes_).substr(begin(k), static_cast<std::size_t>(ends_[k]) - begin(k));
}

// ---- Bytes

bool read_stream(int fd, std::vector<std::uint8_t>& bytes, files::Reason& why) {
  bytes.clear();
  for (;;) {
    // first wait to be able to read: a FIFO opened without blocking reads as ended
    // until its writer has come, and polls as readable once it has (or has gone again)
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;
      why.system(errno);
      return false;
    }
    // There must be spare room before each read: a read of zero bytes returns 0, which would pass
    // for the end of the stream. The vector is stretched over its whole capacity for the read,
    // then cut back to what arrived.
    if (bytes.size() == bytes.capacity()) bytes.reserve(std::max<std::size_t>(1 << 16, bytes.size() * 2));
    const std::size_t used = bytes.size();
    bytes.resize(bytes.capacity());
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    bytes.resize(used + (got > 0 ? static_cast<std::size_t>(got) : 0));
    // EAGAIN goes back to the poll, which waits, so a descriptor that does not block is not read
    // in a busy loop.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      why.system(errno);
      return false;
    }
    if (got == 0) return true;
    // Checked after every read, so an endless stream stops soon after the limit instead of filling
    // memory. Exactly INPUT_SIZE_MAX bytes still pass.
    if (bytes.size() > files::INPUT_SIZE_MAX) {
      why.add("too large (more than ").add(files::INPUT_SIZE_MAX).add(" bytes can be coded)");
      return false;
    }
  }
}

namespace {

// All of a descriptor that is not a plain file, into the study's pages, which grow by
// doubling (poll first, as read_stream does).
Read read_stream_into(int fd, study::Bytes& bytes, files::Reason& why) {
  std::size_t used = 0, room = 0;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;
      why.system(errno);
      return Read::failed;
    }
    // Room goes from 0 to 65536, then 131072 and so on. As above, a full buffer must grow before
    // the read, or its zero-byte result would look like the end.
    if (used == room) {
      room = std::max<std::size_t>(1 << 16, room * 2);
      bytes.resize(used);  // what reserve() keeps
      if (bytes.reserve(room) == nullptr) return Read::no_memory;
    }
    const ssize_t got = ::read(fd, bytes.data() + used, room - used);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      why.system(errno);
      return Read::failed;
    }
    used += static_cast<std::size_t>(got);
    bytes.resize(used);
    if (got == 0) return Read::done;
    if (used > files::INPUT_SIZE_MAX) {
      why.add("too large (more than ").add(files::INPUT_SIZE_MAX).add(" bytes can be coded)");
      return Read::failed;
    }
  }
}

}  // namespace

// A failure leaves its reason in why; no_memory leaves none, so the caller has to word that
// itself.
Read read_input(const char* name, study::Bytes& bytes, files::Reason& why) {
  // opened without blocking, so that a FIFO is told apart before its writer comes
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat status;
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    // errno is taken before the close, which may change it.
    why.system(errno);
    if (fd >= 0) ::close(fd);
    return Read::failed;
  }
  if (S_ISREG(status.st_mode)) {  // as the run reads book1, checked on its own descriptor
    ::close(fd);
    files::Input input;
    if (!input.open(name, why)) return Read::failed;
    const auto size = static_cast<std::size_t>(input.size());
    std::uint8_t* const room = bytes.reserve(size);
    // A null pointer counts as lack of memory only when bytes were asked for; an empty file goes
    // on.
    if (room == nullptr && size != 0) return Read::no_memory;
    bytes.resize(size);
    return input.read_all(room, why) ? Read::done : Read::failed;
  }
  Read read = Read::failed;
  // A directory opens for reading without an error, so it is turned away here with the fitting
  // reason.
  if (S_ISDIR(status.st_mode)) why.system(EISDIR);
  else read = read_stream_into(fd, bytes, why);
  ::close(fd);
  return read;
}

bool copy_into(const std::vector<std::uint8_t>& from, study::Bytes& bytes) {
  std::uint8_t* const room = bytes.reserve(from.size());
  if (room == nullptr && !from.empty()) return false;
  std::copy(from.begin(), from.end(), room);
  bytes.resize(from.size());
  return true;
}

// "-" stands for standard input; a file of that name has to be given as "./-".
int open_table(const std::string& name) {
  if (name == "-") return STDIN_FILENO;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) fail(exit_status::INPUT, name, std::strerror(errno));
  return fd;
}

std::string read_whole(const std::string& name) {
  const int fd = open_table(name);
  files::Reason why;
  std::vector<std::uint8_t> bytes;
  if (!read_stream(fd, bytes, why)) fail(exit_status::INPUT, name, why.text());
  // Standard input was not opened here, so it is left open.
  if (fd != STDIN_FILENO) ::close(fd);
  return {bytes.begin(), bytes.end()};
}

// ---- The guard

Guard::Guard(bool standard_output_carries_rows)
    : standard_output_(standard_output_carries_rows), stdout_(files::identity_of_descriptor(STDOUT_FILENO)) {}

// Files are known by device and inode, so a hard link or another path to the same file is
// recognized. Anything but an existing regular file is passed over, so a terminal or pipe may
// serve as both input and output.
void Guard::input(std::string_view name, const files::Identity& identity) {
  if (!identity.exists || !identity.regular) return;
  if (standard_output_ && files::same_regular_file(identity, stdout_)) refuse(STANDARD_OUTPUT, std::string(name));
  // emplace keeps the first entry: a file given twice is reported under its first name.
  inputs_.emplace(Key{identity.device, identity.inode}, name);
}

// Returns the size in bytes, and 0 also for a path that cannot be examined or is not a regular
// file, so 0 does not prove an empty file.
std::uint64_t Guard::input_named(std::string_view name, const char* path) {
  struct stat status;
  files::Identity identity;
  if (::stat(path, &status) != 0) return 0;
  identity.exists = true;
  identity.regular = S_ISREG(status.st_mode);
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  input(name, identity);
  return identity.regular ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// Only finds clashes with files that already exist; outputs still to be created have no inode and
// are compared by destination in output().
void Guard::check_against(const files::Identity& identity, const std::string& name) const {
  if (!identity.exists || !identity.regular) return;
  if (standard_output_ && files::same_regular_file(identity, stdout_)) refuse(name, STANDARD_OUTPUT);
  const auto input = inputs_.find(Key{identity.device, identity.inode});
  if (input != inputs_.end()) refuse(name, std::string(input->second));
  for (std::size_t k = 0; k < outputs_.size(); ++k)
    if (files::same_regular_file(identity, outputs_[k]->existing())) refuse(name, output_names_[k]);
}

// Checked before it is recorded, or it would clash with itself. Only a pointer is kept, so the
// Output must stay alive and in place while the guard is used; outputs_ and output_names_ share
// their indexes.
void Guard::output(const files::Output& output, const std::string& name) {
  check_against(output.existing(), name);
  for (std::size_t k = 0; k < outputs_.size(); ++k)
    if (output.same_destination(*outputs_[k])) refuse(name, output_names_[k]);
  outputs_.push_back(&output);
  output_names_.push_back(name);
}

// positions() undoes this name with percent_decoded() and the same suffix, so the two must change
// together.
std::string positions_path(const std::string& folder, std::string_view name) {
  return folder + "/" + percent_encoded(name) + ".tsv";
}

void Guard::positions(const std::string& folder, const NameList& names) {
  // the names whose positions file an output may be, by the output's own last name
  std::unordered_set<std::string> claimed;
  std::string name;
  for (const std::string& output : output_names_) {
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
    // name. Output "out/a.tsv" thus claims the name "a".
    const std::string base = output.substr(output.find_last_of('/') + 1);
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".tsv") == 0 &&
        percent_decoded(std::string_view(base).substr(0, base.size() - 4), name))
      claimed.insert(name);
  }
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string path = positions_path(folder, names[k]);
    // Done for every name, claimed or not, since an existing positions file may be a link to an
    // input or output with quite another name.
    check_against(files::identity_of_path(path.c_str()), path);
    // Resolving a path is kept for the few names whose file could share an output's last name; the
    // others cannot be the same new file.
    if (claimed.count(std::string(names[k])) == 0) continue;
    files::Output positions;
    files::Reason why;
    if (!positions.resolve(path.c_str(), why)) continue;  // that file's own failure, later
    // An equal last name is not yet a clash, as the folders may differ, so the destinations
    // decide.
    for (std::size_t o = 0; o < outputs_.size(); ++o)
      if (positions.same_destination(*outputs_[o])) refuse(output_names_[o], path);
  }
}

}  // namespace reachback::study::program

// Files, identity: device and inode of a name or a descriptor.
#include "files/identity.h"

#include <sys/stat.h>

#include "files/system.h"

namespace reachback::files {

Identity identity_of_path(const char* path) {
  std::uint64_t plain_size;
  return identity_of_path(path, plain_size);
}

Identity identity_of_path(const char* path, std::uint64_t& plain_size) {
  struct stat status;
  // Zeroed before the stat, so a failure never leaves the caller's old value.
  plain_size = 0;
  // Any failure, a denied folder as much as a missing name, reads as exists == false.
  if (::stat(path, &status) != 0) return Identity{};
  if (S_ISREG(status.st_mode)) plain_size = static_cast<std::uint64_t>(status.st_size);
  return system::identity_from(status);
}

Identity identity_of_descriptor(int fd) {
  struct stat status;
  // A closed descriptor yields the empty Identity, which same_regular_file matches with nothing.
  return ::fstat(fd, &status) == 0 ? system::identity_from(status) : Identity{};
}

}  // namespace reachback::files

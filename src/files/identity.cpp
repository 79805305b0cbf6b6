// Files, identity: device and inode of a name or a descriptor.
#include "files/identity.h"

#include <sys/stat.h>

#include "files/system.h"

namespace reachback::files {

Identity identity_of_path(const char* path) {
  struct stat status;
  return ::stat(path, &status) == 0 ? system::identity_from(status) : Identity{};
}

Identity identity_of_descriptor(int fd) {
  struct stat status;
  return ::fstat(fd, &status) == 0 ? system::identity_from(status) : Identity{};
}

}  // namespace reachback::files

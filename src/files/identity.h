// Files, identity: which file a name or a descriptor holds, by device and inode.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace reachback::files {

struct Identity {
  bool exists = false;
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
};

Identity identity_of_path(const char* path);  // links followed, as the kernel walks them
// The same, and the size of a plain file there (else 0), from the one stat.
Identity identity_of_path(const char* path, std::uint64_t& plain_size);
Identity identity_of_descriptor(int fd);

// Devices and pipes never count as the same file: only plain files can be lost.
inline bool same_regular_file(const Identity& a, const Identity& b) {
  return a.exists && b.exists && a.regular && b.regular && a.device == b.device && a.inode == b.inode;
}

}  // namespace reachback::files

// Files, inside: the small descriptor helpers that the layer's sources share. Not part
// of the layer's interface; callers include files/files.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "files/failure.h"
#include "files/identity.h"

namespace reachback::files::system {

// A read or write request never asks for more than this; the system may cut it anyway.
inline constexpr std::size_t IO_CHUNK_MAX = std::size_t{1} << 30;

// Copies `text` after the `used` bytes of `out` (capacity bytes in all, terminator
// included), cutting it to fit; returns the new length.
std::size_t copy_text(char* out, std::size_t capacity, std::size_t used, const char* text);

// Decimal digits of a number, at the end of `text`.
const char* decimal(std::uint64_t number, char (&text)[24]);

// All of `size` bytes to a descriptor, however the system cuts the writes; a descriptor
// that its creator set non-blocking is waited on (poll) when it is full.
bool write_all(int fd, const char* data, std::size_t size, Reason& why);

// Closes `fd` when it is open and sets it to -1; a read-only or O_PATH descriptor, whose
// close cannot lose anything.
void close_quietly(int& fd);

Identity identity_from(const struct stat& status);
inline bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file that the kernel's open(O_CREAT) with mode 0 makes at the end of a link to a
// missing file is empty and has no permission bits. A plain file like that is one being
// made, by this process or by another run at the same moment, and is replaced as a new
// file would be.
inline bool looks_unmade(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_size == 0 && (status.st_mode & 07777) == 0;
}

// ---- /proc/self/fd

// "/proc/self/fd/N": the kernel's own name for what descriptor N holds.
void proc_path(int fd, char (&path)[40]);
// Whether /proc/self/fd is there at all. What it says is still checked against the
// descriptor it is about, each time: a /proc that a mount namespace crafted may lie.
bool proc_available();

}  // namespace reachback::files::system
